// get-rules: the rules a review of one repository would run under, resolved as a
// review resolves them (environment `Config` plus the repository's `.vexil.toml`)
// and returned as `EffectiveRules`, with the allowlisted settings, the exact text
// appended to the system prompt and what failed open. Called by the command line
// and the MCP server; no model call, nothing posted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "config/repo_config.hpp"
#include "core/json.hpp"
#include "providers/types.hpp"

namespace zentrivo {

namespace providers {
class Session;
}

// What the rules were resolved for.
struct RulesScope {
  struct Local {
    std::string repo_root;  // empty when no root was given
  };
  struct Pr {
    std::string provider;  // canonical name
    std::string repo;
    uint64_t pr = 0;
  };
  std::variant<Local, Pr> value;

  // {"kind": "local"|"pr", then the variant's members (camelCase)}.
  json::Ordered to_json() const;
  static json::Sorted json_schema();
};

// The review-relevant settings after the repository's overrides: an allowlist, so
// no key, token, secret, endpoint or run-log sink of `Config` can reach an output
// that agents are encouraged to print. A `Config` field shows up here only when its
// row of the settings table names a key for it and a member is added below by hand;
// the table never lets a secret's row name one.
struct ReviewSettings {
  std::string model;
  std::string model_explore;
  uint32_t max_tokens = 0;
  float temperature = 0;
  uint64_t max_diff_chars = 0;
  std::vector<std::string> include_globs;
  std::vector<std::string> exclude_globs;
  std::vector<std::string> vendored_globs;
  bool file_bundling = false;
  bool self_critique = false;
  uint8_t min_confidence = 0;
  uint64_t max_findings = 0;
  uint64_t review_samples = 0;
  uint64_t sample_min_agreement = 0;
  uint64_t sample_line_tolerance = 0;
  bool reanchor_findings = false;
  bool suggestions = false;
  bool pr_body = false;
  uint64_t pr_body_max_chars = 0;
  uint64_t change_intent_max_chars = 0;
  bool grep_context = false;
  bool agentic = false;
  uint64_t max_turns = 0;
  uint64_t max_history_chars = 0;
  bool structural_context = false;
  uint64_t structural_max_files = 0;
  bool complexity_metrics = false;
  uint32_t complexity_min_cyclomatic = 0;
  bool walkthrough = false;
  uint64_t walkthrough_max_symbols = 0;
  bool diagram = false;
  uint64_t diagram_max_nodes = 0;
  bool blast_radius = false;
  uint64_t blast_max_symbols = 0;
  uint64_t blast_max_refs = 0;
  bool ci_status = false;
  bool cve_scan = false;
  uint64_t cve_max_packages = 0;
  std::string comment_marker;

  static ReviewSettings from_config(const Config& c);
  // 39 camelCase keys in declaration order; `temperature` as its shortest float
  // text, null when not finite.
  json::Ordered to_json() const;
  static json::Sorted json_schema();
};

struct EffectiveRules {
  RulesScope scope;
  RepoConfigSource repo_config;
  ReviewSettings settings;
  std::string injected_rules;
  std::vector<std::string> warnings;

  // scope, repoConfig, settings, injectedRules, warnings.
  json::Ordered to_json() const;
};

namespace rules {

// Assembles the answer from the effective (overridden) settings. Never fails.
EffectiveRules build_effective_rules(RulesScope scope, RepoConfigSource source,
                                     const Config& effective);

// The checkout form: `root`/.vexil.toml (the command line passes "." when no
// --repo-root was given). Never fails.
EffectiveRules get_rules_local(const Config& base,
                               const std::optional<std::filesystem::path>& root);

// The pull-request form, over the pull request's host session: a failed metadata
// request is the error; the base branch's `.vexil.toml` never fails it.
EffectiveRules get_rules_pr(const providers::Session& host, const Config& base);

// The JSON Schema document printed by `schema get-rules`.
json::Sorted effective_rules_schema();

}  // namespace rules
}  // namespace zentrivo
