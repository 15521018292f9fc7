// Small helpers shared by the repository-configuration and get-rules tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "config/config.hpp"

namespace zentrivo::test {

inline void write_file(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// The settings an empty environment gives, without touching this process's own.
inline Config empty_env_config() {
  Config c;
  c.exclude_globs = config::DEFAULT_EXCLUDE_GLOBS;
  return c;
}

}  // namespace zentrivo::test
