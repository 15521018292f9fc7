// The settings table: one static row per environment variable, naming the `Config`
// member it feeds, its kind, documented default and meaning, and whether get-rules
// shows it and `.vexil.toml` may override it. `Config::from_env`, `--config-docs`,
// `--config-json`, `ReviewSettings`, `RepoConfig` and `Config::with_repo_overrides`
// all walk it: no code that reads or shows settings changes when one is added.
// Plain data; never reads the environment, a file or the network.
//
// Adding a setting takes:
//  1. its member in `Config` (config/config.hpp) with its default, which the row's
//     `default_text` documents again (a test holds the two equal);
//  2. its row in settings_table.cpp, in published order;
//  3. when get-rules shows it, a `rules_key`, its place `rules_at` (the rows placed
//     from there on move one up) and RULES_KEY_COUNT raised by one; when
//     `.vexil.toml` may override it, the same with `repo_key`, `repo_at` and
//     REPO_KEY_COUNT (a place given twice or left empty fails to compile);
//  4. the goldens that print it: tests/testdata/config/, and for a shown or
//     overridable setting tests/testdata/rules/; an overridable one also joins the
//     every-key file of tests/config/repo_config_fixtures.hpp; and the counts the
//     tests hold (the rows of ConfigSpec, the keys of RepoConfigKeys).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "core/json.hpp"

namespace zentrivo::config {

enum class SpecKind { Str, Bool, Int, Float, Globs, Path, Secret };

// The `Config` member a row feeds. Its type also decides how the variable's text is
// read (see `parse_setting`).
using ConfigMember =
    std::variant<std::string Config::*, std::vector<std::string> Config::*, bool Config::*,
                 uint8_t Config::*, uint16_t Config::*, uint32_t Config::*, uint64_t Config::*,
                 float Config::*, std::optional<RunLogSink> Config::*>;

// The type a `ConfigMember` alternative points to.
template <class M>
struct MemberType;
template <class T>
struct MemberType<T Config::*> {
  using type = T;
};
template <class M>
using member_type_t = typename MemberType<M>::type;

// A `.vexil.toml` value, held as its setting's member type. Only a setting whose
// member has one of these types can be overridden.
using RepoValue = std::variant<std::string, std::vector<std::string>, uint8_t, uint64_t, bool>;

template <class T, class Variant>
inline constexpr bool kAlternativeOf = false;
template <class T, class... A>
inline constexpr bool kAlternativeOf<T, std::variant<A...>> = (std::is_same_v<T, A> || ...);

// Whether a `.vexil.toml` key can hold a setting of member type T.
template <class T>
inline constexpr bool kRepoType = kAlternativeOf<T, RepoValue>;
// Whether get-rules can show a setting of member type T: plain values only.
template <class T>
inline constexpr bool kShownType = kRepoType<T> || std::is_same_v<T, uint32_t> ||
                                   std::is_same_v<T, uint16_t> || std::is_same_v<T, float>;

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
  // get-rules' `settings`: the key (empty: not shown), its place among the shown
  // settings (callers read them in a fixed order, not the table's), and the schema's
  // description of it (empty: none). `schema get-rules` prints the descriptions here
  // and below, so their wording is published output.
  std::string_view rules_key = {};
  size_t rules_at = 0;
  std::string_view rules_doc = {};
  // `.vexil.toml`: the key (empty: not overridable), its place in the key order that
  // the file's JSON form and the unknown-key error use, how it changes the setting,
  // and the schema's description of it (empty: none).
  std::string_view repo_key = {};
  size_t repo_at = 0;
  RepoRule repo_rule = RepoRule::Replace;
  std::string_view repo_doc = {};
  // The schemas' "format" of a number where its member type does not decide it.
  std::string_view format = {};
  std::string_view doc;
};

inline constexpr size_t RULES_KEY_COUNT = 39;
inline constexpr size_t REPO_KEY_COUNT = 20;

// Every row, in documentation order.
std::span<const SettingRow> rows();
// The rows get-rules shows, in the order it shows them.
std::span<const SettingRow* const, RULES_KEY_COUNT> rules_rows();
// The rows `.vexil.toml` may override, in its key order.
std::span<const SettingRow* const, REPO_KEY_COUNT> repo_rows();

std::string_view kind_name(SpecKind k);

// "PR_BODY_MAX_CHARS" -> "prBodyMaxChars".
std::string camel_case_env(std::string_view name);

// The markdown table `--config-docs` prints; it already ends with a line break, so
// it is printed unchanged.
std::string docs_table();
// The indented JSON document `--config-json` prints, without a final line break;
// the caller prints it followed by one "\n".
std::string settings_json();

// The JSON Schema of the row's value as get-rules shows it; `.vexil.toml`'s schema
// allows null besides.
json::Sorted value_schema(const SettingRow& row);

}  // namespace zentrivo::config
