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

namespace zentrivo::providers {
class Session;
}

namespace zentrivo::review {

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
// row of the settings table names a key for it; the table never lets a secret's row
// name one. Held as get-rules writes them.
class ReviewSettings {
 public:
  static ReviewSettings from_config(const Config& c);
  // The keys of `config::rules_rows()` in its order; `temperature` as its
  // shortest float text, null when not finite.
  json::Ordered to_json() const;
  static json::Sorted json_schema();

 private:
  json::Ordered shown_ = json::Ordered::object();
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

// Assembles the answer from the effective (overridden) settings. Never fails.
EffectiveRules build_effective_rules(RulesScope scope, RepoConfigSource source,
                                     const Config& effective);

// The checkout form: `root`/.vexil.toml (without --repo-root or `repoRoot`, the
// callers pass default_checkout_root()). Never fails.
EffectiveRules get_rules_local(const Config& base,
                               const std::optional<std::filesystem::path>& root);

// The pull-request form, over the pull request's host session: a failed metadata
// request is the error; the base branch's `.vexil.toml` never fails it.
EffectiveRules get_rules_pr(const providers::Session& host, const Config& base);

// The JSON Schema document printed by `schema get-rules`.
json::Sorted effective_rules_schema();

}  // namespace zentrivo::review
