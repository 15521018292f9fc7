/*
 * Turns a `tools/call` request into one function call and wraps what comes back as MCP text
 * content. The name picks a handler from a fixed table. The handler reads its arguments, settles a
 * pull-request scope or a local checkout, picks a reviewer if the work needs a model, and hands
 * over to the review or findings code. Bad arguments and a missing reviewer leave as exceptions,
 * not as results. No state is kept between calls except the definitions, built once; settings and
 * backends are borrowed through the context.
 */
#include "mcp/tools.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "findings/explain.hpp"
#include "findings/handoff.hpp"
#include "findings/listing.hpp"
#include "http/client.hpp"
#include "platform/paths.hpp"
#include "review/file_review.hpp"
#include "review/git.hpp"
#include "review/local.hpp"
#include "review/pr.hpp"
#include "review/pr_host.hpp"
#include "review/rules.hpp"

namespace zentrivo::mcp {

namespace {

// Thrown by choose_reviewer when both backends are null. The tools that need no model never reach
// it, so they still work on a server in that state.
constexpr const char* kNoReviewer =
    "no reviewer is available: this server was started without a model backend, and the MCP "
    "client did not advertise `sampling` support in its initialize capabilities. Either set "
    "OPENROUTER_API_KEY so the server can review on its own, or use a client that supports MCP "
    "sampling so reviews can run on its model.";

// The returned pointer reaches into `v`, so it is good only while `v` lives unchanged. A value
// that is not an object gives null, which lets the readers below take whatever JSON the client
// sent without checking its shape first.
const json::Sorted* member(const json::Sorted& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it == v.end() ? nullptr : &*it;
}

// An explicit null counts as not given, but a value of the wrong type counts as given: {"pr":
// "12"} is seen here and refused later by pr_scope_args, not passed over.
bool given(const json::Sorted& args, std::string_view name) {
  const json::Sorted* v = member(args, name);
  return v && !v->is_null();
}

// Only the JSON literal true switches a flag on. 1, "true" and null all read as false, without an
// error.
bool is_true(const json::Sorted& args, std::string_view name) {
  const json::Sorted* v = member(args, name);
  return v && v->is_boolean() && v->get<bool>();
}

// ---- definitions ---------------------------------------------------------------------

json::Sorted prop(std::string_view type, std::string_view description = {}) {
  json::Sorted p = {{"type", std::string(type)}};
  if (!description.empty()) p["description"] = std::string(description);
  return p;
}

// `required` is left out of the schema when empty. The schema only informs the client: nothing
// here checks a call against it, so each handler must enforce its own required arguments.
json::Sorted tool(std::string_view name, std::string_view description, json::Sorted properties,
                  std::vector<std::string> required = {}) {
  json::Sorted schema = {{"properties", std::move(properties)}, {"type", "object"}};
  if (!required.empty()) schema["required"] = std::move(required);
  return {{"description", std::string(description)},
          {"inputSchema", std::move(schema)},
          {"name", std::string(name)}};
}

json::Sorted described_pr_properties() {
  return {{"provider", prop("string", "github | gitlab | bitbucket")},
          {"repo", prop("string", "owner/repo")},
          {"pr", prop("integer", "pull request number")}};
}

// The same three keys and types as above without descriptions. Both lists must keep the names that
// pr_scope_args reads.
json::Sorted bare_pr_properties() {
  return {{"provider", prop("string")}, {"repo", prop("string")}, {"pr", prop("integer")}};
}

// The order of the push_back calls is the order clients see. Each name must also stand in the
// kTools table of call_tool: one that is only here would be listed and then refused as unknown,
// and one that is only there could be called but never listed.
json::Sorted build_tool_definitions() {
  json::Sorted tools = json::Sorted::array();
  tools.push_back(tool(
      "review_local",
      "Review uncommitted or unpushed local changes. Read-only; posts nothing. Pass `intent` "
      "saying what the change is meant to do and the reviewer will check the diff against it "
      "\xE2\x80\x94 a local change has no PR description, so this is the only way it learns what "
      "the work was for.",
      {{"repoRoot", prop("string", "checkout to review; defaults to the working directory")},
       {"base", prop("string", "diff against this ref, through the working tree")},
       {"staged", prop("boolean", "review staged changes only")},
       {"workingTree", prop("boolean", "review unstaged changes only")},
       {"intent", prop("string", "what this change is meant to do")},
       {"label", prop("string", "what to call this change in the output")}}));
  tools.push_back(
      tool("review_pr",
           "Review a pull request. ALWAYS a dry run through this server \xE2\x80\x94 it "
           "produces the review and posts nothing. Use the zentrivo CLI with --post if "
           "the user has asked for the review to go on the PR.",
           described_pr_properties(), {"provider", "repo", "pr"}));
  // Only `path` is required, because the file comes either from a checkout or from a pull request.
  // The schema does not say that provider, repo and pr go together; pr_scope_args refuses a
  // partial set when the call is made.
  json::Sorted file_props = bare_pr_properties();
  file_props["path"] = prop("string", "repository-relative path");
  file_props["repoRoot"] = prop("string");
  tools.push_back(tool("review_file",
                       "Deep-review one complete file rather than a diff, so findings can land "
                       "anywhere in it. Read-only. Give repoRoot for a local file, or "
                       "provider/repo/pr to read it at a pull request's head.",
                       std::move(file_props), {"path"}));
  json::Sorted rules_props = bare_pr_properties();
  rules_props["repoRoot"] = prop("string");
  tools.push_back(tool(
      "get_rules",
      "The review rules actually in effect: merged settings, which .vexil.toml was read and what "
      "it overrode, and the exact instructions injected into the reviewer. Answers 'why did it "
      "flag that' and 'why did it not'. Makes no model call and returns no credentials.",
      std::move(rules_props)));
  tools.push_back(
      tool("get_findings",
           "List the findings this reviewer has on a pull request, with lifecycle "
           "state: active, resolved, or unparseable. Check outcome.status \xE2\x80\x94 a "
           "provider that cannot track findings returns 'unsupported', which means "
           "UNKNOWN, not 'none are open'.",
           described_pr_properties(), {"provider", "repo", "pr"}));
  // `fingerprints` stays out of the required list since leaving it out has a meaning of its own;
  // the other three are checked by required_pr_args.
  json::Sorted resolve_props = bare_pr_properties();
  resolve_props["fingerprints"] = {{"items", {{"type", "string"}}}, {"type", "array"}};
  tools.push_back(
      tool("resolve_findings",
           "Select findings to work on and get them back with context and a "
           "recommended action. Despite the name it resolves NOTHING \xE2\x80\x94 it does "
           "not edit code, post, or close any thread. Omit fingerprints to take every "
           "active finding.",
           std::move(resolve_props), {"provider", "repo", "pr"}));
  json::Sorted finding = prop("object",
                              "the finding: file (or path, as get_findings lists it), line, body, "
                              "severity, originalCommit");
  finding["properties"] = {
      {"file", prop("string")},     {"path", prop("string", "the file, when `file` is absent")},
      {"line", prop("integer")},    {"body", prop("string")},
      {"severity", prop("string")}, {"originalCommit", prop("string")}};
  finding["required"] = {"body"};
  tools.push_back(tool(
      "explain_finding",
      "Investigate one finding against the real file and return a verdict of holds, doesNotHold "
      "or inconclusive, with evidence. 'doesNotHold' is a real answer \xE2\x80\x94 reviewers "
      "produce "
      "false positives, and this is how you catch one before acting on it.",
      {{"finding", std::move(finding)},
       {"repoRoot", prop("string")},
       {"headSha",
        prop("string", "the commit the checkout is at, so a revision mismatch can be reported")}},
      {"finding"}));
  return tools;
}

// ---- the tools -------------------------------------------------------------------------

json::Sorted review_local_tool(const json::Sorted& args, const ToolContext& ctx) {
  // The diff is taken before a reviewer is chosen, so conflicting selectors or a failing diff are
  // reported even when no model is available. `intent` stays empty-handed when absent, while an
  // empty string is passed on as given.
  const std::string root = repo_root_arg(args);
  const std::string diff = local_diff_from_args(root, args);
  const std::string label = default_label(string_arg(args, "label"));
  const std::optional<std::string> intent = string_arg(args, "intent");
  review::Backend& reviewer = choose_reviewer(ctx.configured, ctx.sampling);
  return tool_result(review::review_local_change(ctx.config, reviewer, diff, label,
                                                 platform::path_from_utf8(root), intent)
                         .serialize());
}

json::Sorted review_pr_tool(const json::Sorted& args, const ToolContext& ctx) {
  const PrScope scope = required_pr_args(args);
  // Chosen after the scope is checked, so a call with bad arguments gets the argument error first.
  review::Backend& reviewer = choose_reviewer(ctx.configured, ctx.sampling);
  // Tools never post: the client decides what to do with the review.
  return tool_result(review::review_pull_request(ctx.config, reviewer, scope.provider, scope.repo,
                                                 scope.pr, /*dry_run=*/true,
                                                 /*post_placeholder=*/false)
                         .serialize());
}

json::Sorted review_file_tool(const json::Sorted& args, const ToolContext& ctx) {
  const std::optional<std::string> path = string_arg(args, "path");
  if (!path) throw Error("`path` is required");
  const std::optional<PrScope> scope = pr_scope_args(args);
  review::Backend& reviewer = choose_reviewer(ctx.configured, ctx.sampling);
  // A pull-request scope wins over `repoRoot`, which is then not even read. With provider, repo
  // and pr all absent or null, the file is read from the local checkout instead.
  if (scope)
    return tool_result(review::review_file_at_pr_head(ctx.config, reviewer, scope->provider,
                                                      scope->repo, scope->pr, *path)
                           .serialize());
  return tool_result(review::review_file_local(ctx.config, reviewer,
                                               platform::path_from_utf8(repo_root_arg(args)), *path)
                         .serialize());
}

json::Sorted get_rules_tool(const json::Sorted& args, const ToolContext& ctx) {
  if (const std::optional<PrScope> scope = pr_scope_args(args)) {
    // The client is a named local so that it outlives the pull-request object opened with it, a
    // temporary that lasts until the end of the return expression.
    const http::Client client;
    return tool_result(
        review::get_rules_pr(
            *review::open_pull_request(scope->provider, client, ctx.config, scope->repo, scope->pr),
            ctx.config)
            .to_json());
  }
  return tool_result(
      review::get_rules_local(ctx.config, platform::path_from_utf8(repo_root_arg(args))).to_json());
}

json::Sorted get_findings_tool(const json::Sorted& args, const ToolContext& ctx) {
  const PrScope scope = required_pr_args(args);
  // This record's to_json already yields text, so it goes in as it is; passing it through
  // tool_result would need a JSON record instead.
  return tool_result_text(
      findings::get_findings(ctx.config, scope.provider, scope.repo, scope.pr).to_json());
}

json::Sorted resolve_findings_tool(const json::Sorted& args, const ToolContext& ctx) {
  const PrScope scope = required_pr_args(args);
  const std::vector<std::string> fingerprints = fingerprint_list_arg(args);
  return tool_result_text(
      findings::resolve_findings(ctx.config, scope.provider, scope.repo, scope.pr, fingerprints)
          .to_json());
}

json::Sorted explain_finding_tool(const json::Sorted& args, const ToolContext& ctx) {
  const json::Sorted* finding = member(args, "finding");
  if (!finding) throw Error("`finding` is required");
  // The finding is parsed before a reviewer is chosen, so a malformed one fails without involving
  // any backend.
  const findings::ExplainInput input = findings::ExplainInput::from_value(*finding);
  review::Backend& reviewer = choose_reviewer(ctx.configured, ctx.sampling);
  return tool_result(findings::explain_finding(ctx.config, reviewer, repo_root_arg(args), input,
                                               string_arg(args, "headSha"))
                         .serialize());
}

}  // namespace

json::Sorted tool_definitions() {
  // Built on the first call and kept for the life of the process. Callers get a copy, so changing
  // the result cannot alter what later calls return.
  static const json::Sorted definitions = build_tool_definitions();
  return definitions;
}

json::Sorted tool_result(const json::Ordered& record) {
  return tool_result_text(json::compact(record));
}

// The text is moved into a one-element content array. The explicit array call keeps the braces
// from being read as some other JSON shape.
json::Sorted tool_result_text(std::string text) {
  return {{"content", json::Sorted::array({{{"text", std::move(text)}, {"type", "text"}}})}};
}

json::Sorted tool_error_result(std::string_view message) {
  return {{"content", json::Sorted::array({{{"text", std::string(message)}, {"type", "text"}}})},
          {"isError", true}};
}

// A value of another type reads as absent, so {"label": 5} gives the default label and {"path": 5}
// the same error as no path. The string is copied out and does not depend on `args`.
std::optional<std::string> string_arg(const json::Sorted& args, std::string_view name) {
  const json::Sorted* v = member(args, name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string repo_root_arg(const json::Sorted& args) {
  if (std::optional<std::string> root = string_arg(args, "repoRoot")) return std::move(*root);
  return platform::path_to_utf8(review::default_checkout_root());
}

std::string default_label(std::optional<std::string> label) {
  return label ? std::move(*label) : std::string("local changes");
}

std::optional<PrScope> pr_scope_args(const json::Sorted& args) {
  // One non-null key is enough to ask for a pull request, and then all three must be valid.
  // {"repo": "a/b"} alone throws for the missing provider; it does not fall back to the local
  // checkout.
  if (!given(args, "provider") && !given(args, "repo") && !given(args, "pr")) return std::nullopt;
  PrScope scope;
  auto provider = string_arg(args, "provider");
  if (!provider) throw Error("`provider` is required for a pull-request scope");
  auto repo = string_arg(args, "repo");
  if (!repo) throw Error("`repo` is required for a pull-request scope");
  const json::Sorted* pr = member(args, "pr");
  // An integer from 0 up: 12.0, -1 and "12" do not count.
  const bool whole =
      pr && (pr->is_number_unsigned() || (pr->is_number_integer() && pr->get<int64_t>() >= 0));
  // The unsigned test comes first, so a number too large for int64_t, such as 9223372036854775808,
  // is accepted without the signed read. Past this check `pr` is known to be non-null, which the
  // read below relies on.
  if (!whole)
    throw Error("`pr` is required for a pull-request scope and must be a non-negative number");
  return PrScope{std::move(*provider), std::move(*repo), pr->get<uint64_t>()};
}

PrScope required_pr_args(const json::Sorted& args) {
  auto scope = pr_scope_args(args);
  if (!scope) throw Error("`provider`, `repo` and `pr` are required for this tool");
  return std::move(*scope);
}

// A missing list, a value that is not an array and an array without strings all give the same
// empty result. [1, "a"] gives just "a".
std::vector<std::string> fingerprint_list_arg(const json::Sorted& args) {
  std::vector<std::string> out;
  const json::Sorted* list = member(args, "fingerprints");
  if (!list || !list->is_array()) return out;
  for (const auto& item : *list)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

std::string local_diff_from_args(const std::string& repo_root, const json::Sorted& args) {
  const std::optional<std::string> base = string_arg(args, "base");
  const bool staged = is_true(args, "staged");
  const bool working_tree = is_true(args, "workingTree");
  // A flag sent as false does not count, so `base` "main" with `staged` false adds up to 1 and
  // passes, while `staged` true makes 2 and throws. An empty `base` string still counts as given.
  if (int(base.has_value()) + int(staged) + int(working_tree) > 1)
    throw Error("give at most one of `base`, `staged` or `workingTree`");
  using Kind = review::LocalDiffSource::Kind;
  review::LocalDiffSource source{.kind = Kind::Head};
  if (base) {
    source = {.kind = Kind::Base, .base = *base};
  } else if (staged) {
    source.kind = Kind::Staged;
  } else if (working_tree) {
    source.kind = Kind::WorkingTree;
  }
  return review::local_diff(platform::path_from_utf8(repo_root), std::move(source),
                            review::LocalFrontEnd::McpTool);
}

// The configured backend wins even when the client offers sampling. The reference is borrowed from
// the caller, who must keep the backend alive for the whole review.
review::Backend& choose_reviewer(review::Backend* configured, review::Backend* sampling) {
  if (configured) return *configured;
  if (sampling) return *sampling;
  throw Error(kNoReviewer);
}

json::Sorted call_tool(const json::Sorted& params, const ToolContext& ctx) {
  const std::optional<std::string> name = string_arg(params, "name");
  if (!name) throw Error("tools/call needs a tool name");
  // Read in place: a copy of a large message would cost as much again.
  const json::Sorted no_args = json::Sorted::object();
  // With "arguments": null the pointer is set and `args` is a JSON null; the readers find nothing
  // in it, so it acts like the empty object.
  const json::Sorted* given_args = member(params, "arguments");
  const json::Sorted& args = given_args ? *given_args : no_args;
  using Tool = json::Sorted (*)(const json::Sorted&, const ToolContext&);
  // Every handler shares one signature, so a plain function pointer is enough. Names are compared
  // exactly, letter case included; a name that matches none falls through to the error below.
  static constexpr std::pair<std::string_view, Tool> kTools[] = {
      {"review_local", review_local_tool},       {"review_pr", review_pr_tool},
      {"review_file", review_file_tool},         {"get_rules", get_rules_tool},
      {"get_findings", get_findings_tool},       {"resolve_findings", resolve_findings_tool},
      {"explain_finding", explain_finding_tool},
  };
  for (const auto& [tool_name, run] : kTools)
    if (tool_name == *name) return run(args, ctx);
  throw Error(fmt::format("unknown tool {}", *name));
}

}  // namespace zentrivo::mcp
