// Test helper: clears every settings variable (the documented ones, their aliases
// and any extra names) for the life of the guard and restores them afterwards, so a
// test sees a known environment whatever the developer's shell or `.env` holds.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/settings_table.hpp"
#include "platform/platform.hpp"

namespace zentrivo::test {

class ScrubbedSettingsEnv {
 public:
  explicit ScrubbedSettingsEnv(std::vector<std::string> extra = {"BITBUCKET_API_BASE"}) {
    std::vector<std::string> names = std::move(extra);
    for (const auto& row : config_spec::rows()) {
      names.emplace_back(row.name);
      for (auto alias : row.aliases) names.emplace_back(alias);
    }
    for (auto& name : names) {
      saved_.emplace_back(name, platform::get_env(name));
      platform::unset_env(name);
    }
  }
  ~ScrubbedSettingsEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        platform::set_env(name, *value);
      } else {
        platform::unset_env(name);
      }
    }
  }
  ScrubbedSettingsEnv(const ScrubbedSettingsEnv&) = delete;
  ScrubbedSettingsEnv& operator=(const ScrubbedSettingsEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace zentrivo::test
