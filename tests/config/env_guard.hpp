// Test helper: clears every settings variable (the documented ones, their aliases
// and any extra names) for the life of the guard and restores them afterwards, so a
// test sees a known environment whatever the developer's shell or `.env` holds.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/settings_table.hpp"
#include "platform/env.hpp"

namespace zentrivo::test {

using SavedEnv = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Puts back the values `saved` recorded (unsetting those that were unset).
inline void restore_env(const SavedEnv& saved) {
  for (const auto& [name, value] : saved) {
    if (value) {
      platform::set_env(name, *value);
    } else {
      platform::unset_env(name);
    }
  }
}

// Sets environment variables for its lifetime and restores the earlier values.
class EnvOverride {
 public:
  explicit EnvOverride(std::vector<std::pair<std::string, std::string>> vars) {
    for (auto& [name, value] : vars) {
      saved_.emplace_back(name, platform::get_env(name));
      platform::set_env(name, value);
    }
  }
  ~EnvOverride() { restore_env(saved_); }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  SavedEnv saved_;
};

class ScrubbedSettingsEnv {
 public:
  explicit ScrubbedSettingsEnv(std::vector<std::string> extra = {"BITBUCKET_API_BASE"}) {
    std::vector<std::string> names = std::move(extra);
    for (const auto& row : config::rows()) {
      names.emplace_back(row.name);
      for (auto alias : row.aliases) names.emplace_back(alias);
    }
    for (auto& name : names) {
      saved_.emplace_back(name, platform::get_env(name));
      platform::unset_env(name);
    }
  }
  ~ScrubbedSettingsEnv() { restore_env(saved_); }
  ScrubbedSettingsEnv(const ScrubbedSettingsEnv&) = delete;
  ScrubbedSettingsEnv& operator=(const ScrubbedSettingsEnv&) = delete;

 private:
  SavedEnv saved_;
};

}  // namespace zentrivo::test
