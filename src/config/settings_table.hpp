// The settings table: one static row per environment variable, naming the `Config`
// member it feeds, its kind, documented default and meaning, and whether get-rules
// shows it and `.vexil.toml` may override it. `Config::from_env`, `--config-docs`,
// `--config-json`, `ReviewSettings` and `Config::with_repo_overrides` all walk it.
// Plain data; never reads the environment, a file or the network.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.hpp"

namespace zentrivo::config_spec {

enum class SpecKind { Str, Bool, Int, Float, Globs, Path, Secret };

// The `Config` member a row feeds. Its type also decides how the variable's text is
// read (see `config::parse_setting`).
using ConfigMember =
    std::variant<std::string Config::*, std::vector<std::string> Config::*, bool Config::*,
                 uint8_t Config::*, uint16_t Config::*, uint32_t Config::*, uint64_t Config::*,
                 float Config::*, std::optional<RunLogSink> Config::*>;

// How a present `.vexil.toml` key changes its setting.
enum class RepoRule {
  Replace,             // the value as written replaces the setting
  AppendTrimmed,       // trimmed and appended on a new line; blank changes nothing
  TrimmedUnlessBlank,  // trimmed, replaces the setting unless blank
};

struct SettingRow {
  std::string_view name;
  std::span<const std::string_view> aliases = {};  // older names still read
  SpecKind kind = SpecKind::Str;
  ConfigMember member;
  std::optional<std::string_view> default_text = std::nullopt;  // as documented
  // Zero is raised to this for counts where zero would do nothing at all.
  uint64_t minimum = 0;
  std::string_view rules_key = {};  // the key in get-rules' settings; empty: not shown
  std::string_view repo_key = {};   // the `.vexil.toml` key; empty: not overridable
  RepoRule repo_rule = RepoRule::Replace;
  std::string_view doc;
};

// The 63 rows, in documentation order.
std::span<const SettingRow> rows();

std::string_view kind_name(SpecKind k);

// "PR_BODY_MAX_CHARS" -> "prBodyMaxChars".
std::string camel_case_env(std::string_view name);

// The markdown table `--config-docs` prints; it already ends with a line break, so
// it is printed unchanged.
std::string docs_table();
// The indented JSON document `--config-json` prints, without a final line break;
// the caller prints it followed by one "\n".
std::string settings_json();

// Stops the program: the tables are compiled-in constant data, so two of them
// disagreeing is a defect, not input.
[[noreturn]] void table_defect(const char* what);

}  // namespace zentrivo::config_spec
