// The per-repository `.vexil.toml`: the record it parses into (`RepoConfig`), its
// JSON form and schema, and the loaders that find the file, apply it to a copy of
// `Config` and report what became of it (`RepoConfigSource`). Called by get-rules,
// the reviews, the whole-file reviews and get-findings, once per operation.
// `RepoConfig` and `RepoConfigSource` are vocabulary every subsystem shares, so they
// carry no folder qualifier; the rest is `config::`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "config/settings_table.hpp"
#include "core/json.hpp"

namespace zentrivo {

// The parsed file: an optional key per row of the settings table that
// names a `repo_key`; absent means "keep the environment's setting". No defaults and
// no checks beyond type and range live here. The rows' key order is the order of the
// JSON form and of the unknown-key error.
class RepoConfig {
 public:
  // Reads a whole `.vexil.toml` text: all or nothing. Throws Error whose message
  // names the problem and shows its line and column (syntax, duplicate key, unknown
  // key with the accepted list, wrong type, out-of-range integer, size or nesting
  // over the limits below).
  static RepoConfig parse(std::string_view text);

  // The value the file gave `row`'s key, of the row's member type; null when the
  // file did not set it, or the row has no key.
  const config::RepoValue* find(const config::SettingRow& row) const;

  // The `overrides` object: present keys only, in key order, snake_case keys.
  json::Ordered to_json() const;
  // The "RepoConfig" schema (as it sits under "$defs").
  static json::Sorted json_schema();

  bool operator==(const RepoConfig&) const = default;

 private:
  // At each row's `repo_at`.
  std::array<std::optional<config::RepoValue>, config::REPO_KEY_COUNT> values_;
};

// What became of a repository's `.vexil.toml`.
struct RepoConfigSource {
  // Nothing to read against: no repository root, or no base branch.
  struct Unavailable {
    static constexpr std::string_view kStatus = "unavailable";
    std::string reason;
  };
  // Looked, no file there.
  struct Absent {
    static constexpr std::string_view kStatus = "absent";
    std::string location;
  };
  // Read, parsed and applied.
  struct Applied {
    static constexpr std::string_view kStatus = "applied";
    std::string location;
    RepoConfig overrides;
  };
  // Rejected, or the read/fetch failed; `error` is the outermost message only.
  struct Invalid {
    static constexpr std::string_view kStatus = "invalid";
    std::string location;
    std::string error;
  };

  std::variant<Unavailable, Absent, Applied, Invalid> value;

  // "unavailable", "absent", "applied" or "invalid".
  std::string_view status() const;
  // {"status": ..., then the variant's members}.
  json::Ordered to_json() const;
  // The "RepoConfigSource" schema; refers to "#/$defs/RepoConfig".
  static json::Sorted json_schema();
};

namespace config {

// The settings an operation runs on, and the record of how they were made.
struct LoadedRepoConfig {
  Config config;
  RepoConfigSource source;
};

inline constexpr std::string_view FILE_NAME = ".vexil.toml";
// A real `.vexil.toml` is a few hundred bytes; the cap keeps a hostile or broken
// file from costing memory and parse time before it is rejected anyway.
inline constexpr size_t MAX_FILE_BYTES = 1024 * 1024;
// None of the keys nests deeper than an array of strings; the parser builds
// nested tables recursively, so deep nesting is refused before it can exhaust the
// stack.
inline constexpr size_t MAX_NESTING = 32;

// Schema of one alternative of a tagged union: an object whose `tag_key` member is
// fixed to `tag`, followed by `members`; every member is required.
json::Sorted tagged_object_schema(std::string_view tag_key, std::string_view tag,
                                  std::string_view description,
                                  std::vector<std::pair<std::string, json::Sorted>> members);

// The checkout form: `root`/.vexil.toml read from disk. Never fails; logs WARN for
// read and parse failures and INFO when applied. Without a root: `unavailable`.
LoadedRepoConfig load_local_repo_config(const Config& base,
                                        const std::optional<std::filesystem::path>& root);

// Fetches the file at `ref` from the code host: its text, nullopt when the host says
// there is no such file, or throws Error when the fetch fails.
using FetchRepoFile = std::function<std::optional<std::string>(const std::string& ref)>;

// The pull-request form, minus the code host: review/pr_host wraps this with a
// `fetch` that reads ".vexil.toml" at the base branch through the host session.
// Never fails. `repo` is the repository as the caller gave it; `read_at` is the ref
// the branch's file is fetched at (its name, or a commit of it where the host takes
// no such name as a ref). An absent or empty `base_branch`, or an absent `read_at`,
// gives `unavailable` without calling `fetch`.
LoadedRepoConfig load_repo_config_at_ref(const Config& base, std::string_view repo,
                                         const std::optional<std::string>& base_branch,
                                         const std::optional<std::string>& read_at,
                                         const FetchRepoFile& fetch);

}  // namespace config
}  // namespace zentrivo
