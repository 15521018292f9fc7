/*
 * Loads the rules for a checkout or a pull request and turns them into JSON, next to the JSON
 * Schema that describes that output. Both entry points load the repository's configuration, name
 * the scope, and pass these with the merged settings to build_effective_rules. The settings and
 * their schema walk the same table, config::rules_rows(), so they share their keys. The other
 * types spell their keys by hand, once in to_json and once in the schema, and a change to one
 * needs the same change in the other.
 */
#include "review/rules.hpp"

#include <fmt/format.h>

#include "config/settings_table.hpp"
#include "platform/paths.hpp"
#include "providers/mod.hpp"
#include "review/pr_host.hpp"
#include "review/prompt.hpp"

namespace zentrivo::review {

namespace {

using config::SettingRow;

// Works on its own copy of the schema and replaces a description already there.
json::Sorted described(json::Sorted schema, std::string_view description) {
  schema["description"] = description;
  return schema;
}

json::Sorted string_schema() {
  return {{"type", "string"}};
}

// The doubled braces after "items" make it an object with one key; single braces would give the
// array ["type", "string"].
json::Sorted string_list_schema() {
  return {{"type", "array"}, {"items", {{"type", "string"}}}};
}

}  // namespace

// ---- RulesScope ---------------------------------------------------------------------

json::Ordered RulesScope::to_json() const {
  // get_if gives null when the variant holds a Pr, which leaves Pr as the one alternative for
  // std::get below. A checkout without a root still writes its key, as {"kind": "local",
  // "repoRoot": ""}.
  if (const auto* local = std::get_if<Local>(&value)) {
    return {{"kind", "local"}, {"repoRoot", local->repo_root}};
  }
  const auto& pr = std::get<Pr>(value);
  return {{"kind", "pr"}, {"provider", pr.provider}, {"repo", pr.repo}, {"pr", pr.pr}};
}

// The `kind` tag tells the two branches apart, so a value matches exactly one of them. A new
// alternative of the variant needs a branch here and a case in to_json.
json::Sorted RulesScope::json_schema() {
  using config::tagged_object_schema;
  return {{"description", "What the rules were resolved for."},
          {"oneOf",
           {tagged_object_schema(
                "kind", "local", "A checkout on disk — the pre-PR path.",
                {{"repoRoot",
                  described(string_schema(), "The directory whose `.vexil.toml` was consulted.")}}),
            tagged_object_schema(
                "kind", "pr", "A pull request on a host.",
                {{"provider", string_schema()},
                 {"repo", string_schema()},
                 {"pr", {{"type", "integer"}, {"format", "uint64"}, {"minimum", 0}}}})}}};
}

// ---- ReviewSettings -------------------------------------------------------------------

ReviewSettings ReviewSettings::from_config(const Config& c) {
  ReviewSettings s;
  for (const SettingRow* row : config::rules_rows()) {
    // The row holds a pointer to a Config member, and the lambda is compiled once for each member
    // type the row can hold. A float goes through json::f32, because widened to double 0.2f would
    // print as 0.20000000298023224. A type that is neither float nor shown adds no key, while
    // json_schema requires the key of each row, so a row listed here needs a shown type.
    std::visit(
        [&](auto member) {
          using T = config::member_type_t<decltype(member)>;
          if constexpr (std::is_same_v<T, float>) {
            s.shown_[std::string(row->rules_key)] = json::f32(c.*member);
          } else if constexpr (config::kShownType<T>) {
            s.shown_[std::string(row->rules_key)] = c.*member;
          }
        },
        row->member);
  }
  return s;
}

// Returns what from_config captured; a later change to the Config does not show here.
json::Ordered ReviewSettings::to_json() const {
  return shown_;
}

json::Sorted ReviewSettings::json_schema() {
  // Started as an explicit object and array, so that an empty table would still give {} and [] and
  // not null.
  json::Sorted props = json::Sorted::object();
  json::Sorted required = json::Sorted::array();
  for (const SettingRow* row : config::rules_rows()) {
    json::Sorted p = config::value_schema(*row);
    // Without a doc text the row keeps whatever value_schema returned, and no empty description is
    // written.
    if (!row->rules_doc.empty()) p["description"] = row->rules_doc;
    props[std::string(row->rules_key)] = std::move(p);
    required.push_back(row->rules_key);
  }
  // This text is part of the printed schema, line breaks included, so an edit to it changes the
  // output.
  return {{"type", "object"},
          {"description",
           "The review-relevant configuration, after merging repo overrides.\n"
           "\n"
           "**An allowlist, and that is the point.** Serializing [`Config`] would expose\n"
           "`openrouter_api_key`, `github_token`, `gitlab_token`, `bitbucket_token` and\n"
           "three webhook secrets, and would expose the *next* secret too — silently, on\n"
           "the day it was added, in an output an agent is encouraged to print. Naming\n"
           "each field here means a new `Config` field appears in this output only when\n"
           "somebody decides it should.\n"
           "\n"
           "Operational settings are left out for a second reason: they are not rules.\n"
           "Ports, API base URLs, timeouts, retry counts and the run-log sink do not\n"
           "change what the reviewer finds, and a reader scanning for \"why was this\n"
           "flagged\" should not have to skip past them."},
          {"properties", std::move(props)},
          {"required", std::move(required)}};
}

// ---- EffectiveRules -------------------------------------------------------------------

json::Ordered EffectiveRules::to_json() const {
  return {{"scope", scope.to_json()},
          {"repoConfig", repo_config.to_json()},
          {"settings", settings.to_json()},
          {"injectedRules", injected_rules},
          {"warnings", warnings}};
}

// `effective` must already carry the repository's overrides: both the settings and the injected
// prompt text are read from it, and nothing is merged here.
EffectiveRules build_effective_rules(RulesScope scope, RepoConfigSource source,
                                     const Config& effective) {
  EffectiveRules out{.scope = std::move(scope),
                     .repo_config = std::move(source),
                     .settings = ReviewSettings::from_config(effective),
                     .injected_rules = injected_rules(effective),
                     .warnings = {}};
  // Looks in `out`, since `source` was moved from above. Only an Invalid source adds a warning;
  // with the other outcomes the list stays empty.
  if (const auto* invalid = std::get_if<RepoConfigSource::Invalid>(&out.repo_config.value)) {
    out.warnings.push_back(
        fmt::format("{} was ignored ({}) — this review ran on the environment configuration "
                    "alone, without this repository's own rules.",
                    invalid->location, invalid->error));
  }
  return out;
}

// A missing root is passed on to the loader as it is, and shows in the scope as an empty string.
EffectiveRules get_rules_local(const Config& base,
                               const std::optional<std::filesystem::path>& root) {
  config::LoadedRepoConfig loaded = config::load_local_repo_config(base, root);
  RulesScope scope{RulesScope::Local{root ? platform::path_to_utf8(*root) : std::string()}};
  // Moving `source` out leaves `config`, a separate member, intact, so the order in which the
  // arguments are evaluated does not matter.
  return build_effective_rules(std::move(scope), std::move(loaded.source), loaded.config);
}

// An exception from host.meta() passes straight to the caller, before any result exists. The scope
// stores its own strings, so the result may outlive the session.
EffectiveRules get_rules_pr(const providers::Session& host, const Config& base) {
  config::LoadedRepoConfig loaded = load_pr_repo_config(host, base, host.meta());
  RulesScope scope{
      RulesScope::Pr{std::string(providers::kind_name(host.kind())), host.repo(), host.pr()}};
  return build_effective_rules(std::move(scope), std::move(loaded.source), loaded.config);
}

// Each $ref must match a key under $defs letter for letter, so renaming a type means changing
// both. The five properties are all required, which fits EffectiveRules::to_json: it writes an
// empty warning list as [] and does not drop the key.
json::Sorted effective_rules_schema() {
  return {
      {"$schema", "https://json-schema.org/draft/2020-12/schema"},
      {"title", "EffectiveRules"},
      {"description", "Everything that shapes one review, resolved and redacted."},
      {"type", "object"},
      {"properties",
       {{"scope", {{"$ref", "#/$defs/RulesScope"}}},
        {"repoConfig", {{"$ref", "#/$defs/RepoConfigSource"}}},
        {"settings", {{"$ref", "#/$defs/ReviewSettings"}}},
        {"injectedRules",
         described(string_schema(),
                   "The exact text appended to the backend's system prompt — calibration rules,\n"
                   "the suggestion rules when enabled, and the consumer's `EXTRA_PROMPT` with\n"
                   "any repository `instructions` already merged in.\n"
                   "\n"
                   "The whole string, not a summary. A reviewer behaving oddly is usually\n"
                   "behaving exactly as some line in here tells it to, and a caller that has to\n"
                   "guess at the wording cannot find that line.")},
        {"warnings",
         described(string_list_schema(),
                   "Anything that failed open on the way here. Empty is the normal case.\n"
                   "\n"
                   "A fail-open stage keeps the review running, which is right, and leaves the\n"
                   "caller with no way to know it happened, which is not. This is that way.")}}},
      {"required", {"scope", "repoConfig", "settings", "injectedRules", "warnings"}},
      {"$defs",
       {{"RepoConfig", RepoConfig::json_schema()},
        {"RepoConfigSource", RepoConfigSource::json_schema()},
        {"ReviewSettings", ReviewSettings::json_schema()},
        {"RulesScope", RulesScope::json_schema()}}}};
}

}  // namespace zentrivo::review
