// Small helpers shared by the repository-configuration and get-rules tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace zentrivo::test {

inline void write_file(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// A `.vexil.toml` that sets every key away from its default, in no particular order,
// its strings written in three forms (basic, literal and multi-line).
inline constexpr std::string_view kEveryKeyToml = R"(# every key, in no particular order
grep_context = false
model = "team/model"
model_explore = ""
include_globs = ["src/**", "lib/**"]
exclude_globs = []
vendored = ['third_party/**']
min_confidence = 255
max_findings = 0
self_critique = false
agentic = true
file_bundling = false
ci_status = false
cve_scan = false
reanchor_findings = false
suggestions = false
pr_body = false
pr_body_max_chars = 9223372036854775807
change_intent_max_chars = 7
instructions = """
  Be strict about SQL.
"""
describe_instructions = ' House layout. '
)";

// The settings an empty environment gives, without touching this process's own.
inline Config empty_env_config() {
  Config c;
  c.exclude_globs = config::DEFAULT_EXCLUDE_GLOBS;
  return c;
}

}  // namespace zentrivo::test
