#include "bin/zentrivo/run.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "bin/zentrivo/command_table.hpp"
#include "bin/zentrivo/local_input.hpp"
#include "bin/zentrivo/output.hpp"
#include "bin/zentrivo/schema_gate.hpp"
#include "config/config.hpp"
#include "config/settings_table.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "findings/explain.hpp"
#include "findings/handoff.hpp"
#include "findings/listing.hpp"
#include "http/client.hpp"
#include "mcp/server.hpp"
#include "platform/paths.hpp"
#include "review/backend.hpp"
#include "review/file_review.hpp"
#include "review/git.hpp"
#include "review/local.hpp"
#include "review/pr.hpp"
#include "review/pr_host.hpp"
#include "review/rules.hpp"

namespace zentrivo::cli {

namespace {

// ---- subcommands: one function each ----------------------------------------------

// The repository root of a local operation: as given, else the checkout around the
// working directory.
std::filesystem::path root_or_cwd(const std::optional<std::filesystem::path>& root) {
  return root ? *root : review::default_checkout_root();
}

LocalDiffOptions diff_options(const LocalArgs& a) {
  return {a.base, a.staged, a.working_tree};
}

void run_review_local(const LocalArgs& a, const Config& config, review::Backend& backend) {
  auto root = root_or_cwd(a.repo_root);
  const LocalDiffOptions source = diff_options(a);
  std::string diff = local_diff_for_mode(root, source, a.intent_file);
  std::string label = a.label ? *a.label : current_branch_label(root, fallback_label(source));
  auto out = review::review_local_change(
      config, backend, std::move(diff), label, root,
      [&](uint64_t keep_chars) { return read_intent(a.intent, a.intent_file, keep_chars); });
  emit_review_output(out, a.human, /*local=*/true, /*dry_run=*/false, a.json_out);
}
// A pull-request review, posted unless a dry run, then printed and gated. A review
// whose post failed is still printed and written, then its error ends the run; the
// gate is not read, since the run failed whatever it would say.
void review_and_emit_pr(const std::string& provider, const std::string& repo, uint64_t pr,
                        bool post, bool readable,
                        const std::optional<std::filesystem::path>& json_out,
                        const std::vector<FailOn>& fail_on, const Config& config,
                        review::Backend& backend) {
  review::RunReviewOutput out;
  try {
    out = review::review_pull_request(config, backend, provider, repo, pr, /*dry_run=*/!post,
                                      /*post_placeholder=*/false);
  } catch (const review::PostFailed& failed) {
    emit_review_output(failed.output(), readable, /*local=*/false, /*dry_run=*/false, json_out,
                       /*post_failed=*/true);
    throw;
  }
  emit_review_output(out, readable, /*local=*/false, /*dry_run=*/!post, json_out);
  check_fail_on(out, fail_on);
}

void run_review_pr(const PrArgs& a, const Config& config, review::Backend& backend) {
  review_and_emit_pr(a.provider, a.repo, a.pr, a.post, a.human, a.json_out, a.fail_on, config,
                     backend);
}
void run_review_file(const FileArgs& a, const Config& config, review::Backend& backend) {
  auto out =
      a.provider && a.repo && a.pr
          ? review::review_file_at_pr_head(config, backend, *a.provider, *a.repo, *a.pr, a.path)
          : review::review_file_local(config, backend, root_or_cwd(a.repo_root), a.path);
  if (a.human) return write_stdout(text::escape_controls(out.summary_markdown) + "\n");
  print_json(out.serialize());
}
void run_get_rules(const RulesArgs& a, const Config& config) {
  review::EffectiveRules effective;
  if (a.provider && a.repo && a.pr) {
    const http::Client client;
    effective = review::get_rules_pr(
        *review::open_pull_request(*a.provider, client, config, *a.repo, *a.pr), config);
  } else {
    effective = review::get_rules_local(config, root_or_cwd(a.repo_root));
  }
  write_stdout(json::compact(effective.to_json()) + "\n");
}
void run_get_findings(const FindingsArgs& a, const Config& config) {
  write_stdout(findings::get_findings(config, a.provider, a.repo, a.pr).to_json() + "\n");
}
void run_resolve_findings(const ResolveArgs& a, const Config& config) {
  write_stdout(
      findings::resolve_findings(config, a.provider, a.repo, a.pr, a.fingerprints).to_json() +
      "\n");
}
void run_explain_finding(const ExplainArgs& a, const Config& config, review::Backend& backend) {
  findings::ExplainInput input;
  const std::string text = read_arg_value(a.finding);
  try {
    input = findings::ExplainInput::deserialize(text);
  } catch (const Error& e) {
    throw Error(fmt::format("--finding must be a finding JSON object: {}", e.message()));
  }
  const std::string root = text::lossy_utf8(platform::path_to_utf8(root_or_cwd(a.repo_root)));
  print_json(findings::explain_finding(config, backend, root, input, a.head_sha).serialize());
}
void run_mcp(const McpArgs&, const Config& config, review::Backend& backend) {
  // Without a model key the server turns to the client's model (sampling).
  const bool has_key = !text::trim(config.openrouter_api_key).empty();
  mcp::serve(config, has_key ? &backend : nullptr);
}
void run_schema(const SchemaArgs& a) {
  write_stdout(print_schema(a.operation));
}

// One call operator per command type: a command added to `ToolboxCommand` without
// a handler here fails to compile instead of reaching the wrong one.
struct RunSubcommand {
  const Config& config;
  review::Backend& backend;
  void operator()(const LocalArgs& a) const { run_review_local(a, config, backend); }
  void operator()(const PrArgs& a) const { run_review_pr(a, config, backend); }
  void operator()(const FileArgs& a) const { run_review_file(a, config, backend); }
  void operator()(const RulesArgs& a) const { run_get_rules(a, config); }
  void operator()(const FindingsArgs& a) const { run_get_findings(a, config); }
  void operator()(const ResolveArgs& a) const { run_resolve_findings(a, config); }
  void operator()(const ExplainArgs& a) const { run_explain_finding(a, config, backend); }
  void operator()(const McpArgs& a) const { run_mcp(a, config, backend); }
  void operator()(const SchemaArgs& a) const { run_schema(a); }
};

// ---- the flat surface ---------------------------------------------------------------

void run_flat_local(const Args& args, const Config& config, review::Backend& backend) {
  auto root = root_or_cwd(args.repo_root);
  std::string diff = flat_local_diff(root, args.base, args.intent_file);
  std::string label = args.label ? *args.label : current_branch_label(root, "local changes");
  auto out = review::review_local_change(
      config, backend, std::move(diff), label, root,
      [&](uint64_t keep_chars) { return read_intent(args.intent, args.intent_file, keep_chars); });
  emit_review_output(out, !args.json, /*local=*/true, args.dry_run, args.json_out);
  // `--fail-on` cannot be given with `--local`, so there is no gate to check.
}
void run_flat_pr(const Args& args, const Config& config, review::Backend& backend) {
  review_and_emit_pr(*args.provider, *args.repo, *args.pr, !args.dry_run, !args.json, args.json_out,
                     args.fail_on, config, backend);
}

void run_flat(const Args& args, const Config& config, review::Backend& backend) {
  const char* mode = args.local ? "local" : "pr";
  const char* what = args.local     ? "(local review — nowhere to post)"
                     : args.dry_run ? "dry-run (nothing will be posted)"
                                    : "LIVE (will post to the PR)";
  spdlog::info("zentrivo {}: mode={} {}", kVersion, mode, what);

  if (args.local) {
    if (args.provider || args.repo || args.pr) throw Error(std::string(kLocalWithPrFlags));
    return run_flat_local(args, config, backend);
  }
  if (args.intent || args.intent_file) throw Error(std::string(kIntentWithoutLocal));
  if (!args.provider || !args.repo || !args.pr) throw Error(std::string(kPrModeNeedsFlags));
  run_flat_pr(args, config, backend);
}

// What the run reads from standard input, and how else a file named for a setting can
// be given: that file is read with the settings, before anything else, and standard
// input named there would take what the run needs.
struct StdinUse {
  std::string what;
  std::string instead;
};
std::optional<StdinUse> stdin_use(const Args& args) {
  const auto diff = [] {
    return StdinUse{"the diff", or_have_git_produce_the_diff("Point it at another file")};
  };
  if (!args.command) return args.local && !args.base ? std::optional(diff()) : std::nullopt;
  if (const auto* local = std::get_if<LocalArgs>(&*args.command))
    return diff_options(*local).piped() ? std::optional(diff()) : std::nullopt;
  if (std::holds_alternative<McpArgs>(*args.command))
    return StdinUse{"the MCP client's messages", "Point it at another file"};
  if (const auto* explain = std::get_if<ExplainArgs>(&*args.command);
      explain && arg_value_reads_stdin(explain->finding))
    return StdinUse{"the finding",
                    "Point it at another file, or give the finding as JSON or as @<file>"};
  return std::nullopt;
}

}  // namespace

void run_cli(Args args) {
  // The documentation outputs need no settings at all, so they come first.
  if (args.config_json) return write_stdout(config::settings_json() + "\n");
  if (args.config_docs) return write_stdout(config::docs_table());
  if (args.schema) return write_stdout(review_output_schema_text());

  config::NamedFileCheck check_file;
  if (auto use = stdin_use(args))
    check_file = [use = std::move(*use)](std::string_view variable,
                                         const std::filesystem::path& path) {
      refuse_standard_input(variable, path, use.what, use.instead);
    };
  const Config config = Config::from_env(check_file);
  config::remember_secrets(config);
  // Stateless: one value serves every model call of the run.
  review::HttpBackend backend;
  if (args.command) return std::visit(RunSubcommand{config, backend}, *args.command);
  run_flat(args, config, backend);
}

}  // namespace zentrivo::cli
