/*
 * Holds the settings as one compile-time array, from which the printed docs, the JSON listing and
 * the value schemas are derived. static_asserts walk the array during compilation, so a row that
 * breaks a rule on secrets, types or places stops the build. From the same array, two lists of
 * pointers are built that put the rows with a get-rules key or a repository key into their own
 * published orders. The public functions hand out views of these constants or render text and JSON
 * from them; nothing here changes at run time, so they can be called in any order.
 */
#include "config/settings_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "config/config.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace zentrivo::config {

namespace {

// A row's `aliases` is a span, which views names without owning them, so the names need a named
// array with static storage. A braced list written inside the row would leave the span pointing at
// a dead temporary.
constexpr std::string_view kApiKeyAliases[] = {"LLM_API_KEY"};
// The prefixes run the other way round from the API key: here LLM_BASE_URL is the row's name and
// the OPENROUTER_ spelling is the alias, while OPENROUTER_API_KEY is the name and LLM_API_KEY its
// alias.
constexpr std::string_view kBaseUrlAliases[] = {"OPENROUTER_BASE_URL"};

// Rows in their published order (not strictly alphabetical: the clients generate
// their options from it, so reordering would churn their generated code).
// clang-format off
constexpr SettingRow kRows[] = {
    {.name = "AGENTIC", .kind = SpecKind::Bool, .member = &Config::agentic, .default_text = "false", .rules_key = "agentic", .rules_at = 21, .repo_key = "agentic", .repo_at = 8,
     .doc = "Clone the repo and let the model investigate cross-file context (grep / read_file / list_dir) before writing findings."},
    {.name = "BB_API_TOKEN", .kind = SpecKind::Secret, .member = &Config::bitbucket_token,
     .doc = "Atlassian API token for Bitbucket."},
    {.name = "BB_EMAIL", .kind = SpecKind::Str, .member = &Config::bitbucket_email,
     .doc = "Atlassian account email, paired with BB_API_TOKEN for Bitbucket basic auth."},
    {.name = "BITBUCKET_WEBHOOK_SECRET", .kind = SpecKind::Secret, .member = &Config::bitbucket_webhook_secret,
     .doc = "HMAC secret for Bitbucket webhook deliveries."},
    {.name = "BLAST_MAX_REFS", .kind = SpecKind::Int, .member = &Config::blast_max_refs, .default_text = "8", .rules_key = "blastMaxRefs", .rules_at = 34,
     .doc = "References reported per symbol by the blast-radius scan."},
    {.name = "BLAST_MAX_SYMBOLS", .kind = SpecKind::Int, .member = &Config::blast_max_symbols, .default_text = "12", .rules_key = "blastMaxSymbols", .rules_at = 33,
     .doc = "Changed symbols the blast-radius scan will follow."},
    {.name = "BLAST_RADIUS", .kind = SpecKind::Bool, .member = &Config::blast_radius, .default_text = "true", .rules_key = "blastRadius", .rules_at = 32,
     .doc = "Precompute callers, tests and type uses of changed symbols and seed the agentic reviewer with them. Measured no recall gain on well-named repos; may help on large monorepos."},
    {.name = "CI_STATUS", .kind = SpecKind::Bool, .member = &Config::ci_status, .default_text = "true", .rules_key = "ciStatus", .rules_at = 35, .repo_key = "ci_status", .repo_at = 10,
     .repo_doc = "Toggle fetching the head commit's CI results into the prompt for this repo.",
     .doc = "Fetch the head commit's CI results so the reviewer cannot assert a broken build CI already decided. One extra API call per review."},
    {.name = "COMMENT_MARKER", .kind = SpecKind::Str, .member = &Config::comment_marker, .default_text = DEFAULT_COMMENT_MARKER, .rules_key = "commentMarker", .rules_at = 38,
     .rules_doc = "The signature appended to every comment this deployment posts. Not a\n"
                  "secret, and the key a caller needs to tell this bot's findings from\n"
                  "another tool's — which is exactly what `get-findings` does with it.",
     .doc = "Signature appended to every comment, and the dedupe key for finding the bot's own comments on re-review."},
    {.name = "COMPLEXITY_METRICS", .kind = SpecKind::Bool, .member = &Config::complexity_metrics, .default_text = "true", .rules_key = "complexityMetrics", .rules_at = 26,
     .doc = "Report cyclomatic and cognitive complexity (A-F) for touched functions. Deterministic; no model call."},
    {.name = "COMPLEXITY_MIN_CYCLOMATIC", .kind = SpecKind::Int, .member = &Config::complexity_min_cyclomatic, .default_text = "8", .rules_key = "complexityMinCyclomatic", .rules_at = 27,
     .doc = "Only surface functions at or above this cyclomatic complexity."},
    {.name = "CVE_MAX_PACKAGES", .kind = SpecKind::Int, .member = &Config::cve_max_packages, .default_text = "100", .rules_key = "cveMaxPackages", .rules_at = 37,
     .doc = "Distinct packages queried against OSV per review."},
    {.name = "CVE_SCAN", .kind = SpecKind::Bool, .member = &Config::cve_scan, .default_text = "true", .rules_key = "cveScan", .rules_at = 36, .repo_key = "cve_scan", .repo_at = 11,
     .repo_doc = "Toggle the OSV.dev dependency vulnerability scan for this repo.",
     .doc = "Check added lockfile entries against OSV.dev for known vulnerabilities."},
    {.name = "DESCRIBE_INSTRUCTIONS", .kind = SpecKind::Str, .member = &Config::describe_instructions, .repo_key = "describe_instructions", .repo_at = 19, .repo_rule = RepoRule::TrimmedUnlessBlank,
     .repo_doc = "Instructions shaping the `/describe` output specifically — a house PR\n"
                 "description layout, release-notes sections, a contributor table. Kept\n"
                 "separate from `instructions` because that one governs what the reviewer\n"
                 "looks for, and mixing \"be strict about SQL\" into a description prompt\n"
                 "changes the wrong output.",
     .doc = "Free-form instructions shaping /describe output. Outranks the built-in layout."},
    {.name = "DIAGRAM", .kind = SpecKind::Bool, .member = &Config::diagram, .default_text = "false", .rules_key = "diagram", .rules_at = 30,
     .doc = "Append the mermaid change diagram. Skipped on Bitbucket, and whenever there are no edges to draw."},
    {.name = "DIAGRAM_MAX_NODES", .kind = SpecKind::Int, .member = &Config::diagram_max_nodes, .default_text = "12", .rules_key = "diagramMaxNodes", .rules_at = 31,
     .doc = "Symbols considered for edge linking, and so the diagram's node budget."},
    {.name = "EXCLUDE_GLOBS", .kind = SpecKind::Globs, .member = &Config::exclude_globs, .rules_key = "excludeGlobs", .rules_at = 6, .repo_key = "exclude_globs", .repo_at = 3,
     .doc = "Globs skipped before the model call. Setting this REPLACES the lockfile/generated/vendored/minified defaults."},
    {.name = "EXTRA_SYSTEM_PROMPT", .kind = SpecKind::Str, .member = &Config::extra_system_prompt, .repo_key = "instructions", .repo_at = 18, .repo_rule = RepoRule::AppendTrimmed,
     .repo_doc = "Extra review instructions in plain language, appended to the system prompt.",
     .doc = "Appended to the built-in system prompts. Your conventions, in plain language. Set but empty is the same as unset: EXTRA_SYSTEM_PROMPT_FILE is consulted either way."},
    {.name = "EXTRA_SYSTEM_PROMPT_FILE", .kind = SpecKind::Path, .member = &Config::extra_system_prompt,
     .doc = "Path whose contents are used when EXTRA_SYSTEM_PROMPT is unset OR empty. For baking a large conventions block into an image."},
    {.name = "FILE_BUNDLING", .kind = SpecKind::Bool, .member = &Config::file_bundling, .default_text = "true", .rules_key = "fileBundling", .rules_at = 8, .repo_key = "file_bundling", .repo_at = 9,
     .repo_doc = "Toggle grouping related changed files (source + test, i18n siblings) when\n"
                 "packing a large diff, for this repo.",
     .doc = "Keep related files (a source and its test, i18n siblings) adjacent when packing, so the model reviews them together."},
    {.name = "GH_API_BASE", .kind = SpecKind::Str, .member = &Config::github_api_base, .default_text = DEFAULT_GITHUB_API_BASE,
     .doc = "GitHub API base. Point at a GitHub Enterprise host."},
    {.name = "GH_TOKEN", .kind = SpecKind::Secret, .member = &Config::github_token,
     .doc = "GitHub token used to read the PR and post comments."},
    {.name = "GITHUB_WEBHOOK_SECRET", .kind = SpecKind::Secret, .member = &Config::github_webhook_secret,
     .doc = "HMAC secret GitHub signs webhook deliveries with."},
    {.name = "GITLAB_API_BASE", .kind = SpecKind::Str, .member = &Config::gitlab_api_base, .default_text = DEFAULT_GITLAB_API_BASE,
     .doc = "GitLab API base. Point at a self-hosted instance."},
    {.name = "GITLAB_TOKEN", .kind = SpecKind::Secret, .member = &Config::gitlab_token,
     .doc = "GitLab token used to read the MR and post notes."},
    {.name = "GITLAB_WEBHOOK_SECRET", .kind = SpecKind::Secret, .member = &Config::gitlab_webhook_secret,
     .doc = "Token GitLab sends as X-Gitlab-Token on webhook deliveries."},
    {.name = "GREP_CONTEXT", .kind = SpecKind::Bool, .member = &Config::grep_context, .default_text = "true", .rules_key = "grepContext", .rules_at = 20, .repo_key = "grep_context", .repo_at = 17,
     .repo_doc = "Let the agentic reviewer's `grep` return context lines around each match,\n"
                 "for this repo.",
     .doc = "Let the agentic reviewer's grep request 1-8 lines of context per match, so it can judge a second site without a read_file round trip."},
    {.name = "INCLUDE_GLOBS", .kind = SpecKind::Globs, .member = &Config::include_globs, .rules_key = "includeGlobs", .rules_at = 5, .repo_key = "include_globs", .repo_at = 2,
     .doc = "If set, ONLY files matching these globs are reviewed."},
    {.name = "LLM_BASE_URL", .aliases = kBaseUrlAliases, .kind = SpecKind::Str, .member = &Config::llm_base_url, .default_text = DEFAULT_LLM_BASE_URL,
     .doc = "OpenAI-compatible endpoint, e.g. http://localhost:11434/v1 for Ollama."},
    {.name = "MAX_DIFF_CHARS", .kind = SpecKind::Int, .member = &Config::max_diff_chars, .default_text = "200000", .rules_key = "maxDiffChars", .rules_at = 4,
     .doc = "Size budget for the packed diff. Beyond it, whole files are ranked and dropped rather than truncated mid-hunk."},
    {.name = "MAX_FINDINGS", .kind = SpecKind::Int, .member = &Config::max_findings, .default_text = "20", .rules_key = "maxFindings", .rules_at = 11, .repo_key = "max_findings", .repo_at = 6,
     .doc = "Cap findings per PR, ranked by severity then confidence."},
    {.name = "MAX_HISTORY_CHARS", .kind = SpecKind::Int, .member = &Config::max_history_chars, .default_text = "45000", .rules_key = "maxHistoryChars", .rules_at = 23,
     .doc = "Cap on the agentic conversation carried between turns."},
    {.name = "MAX_TURNS", .kind = SpecKind::Int, .member = &Config::max_turns, .default_text = "6", .rules_key = "maxTurns", .rules_at = 22,
     .doc = "Tool-call turns the agentic reviewer may take before it must conclude."},
    {.name = "MIN_CONFIDENCE", .kind = SpecKind::Int, .member = &Config::min_confidence, .default_text = "0", .rules_key = "minConfidence", .rules_at = 10, .repo_key = "min_confidence", .repo_at = 5,
     .doc = "Drop findings below this confidence (0-100)."},
    {.name = "OPENROUTER_API_KEY", .aliases = kApiKeyAliases, .kind = SpecKind::Secret, .member = &Config::openrouter_api_key,
     .doc = "API key for the OpenAI-compatible endpoint. Required for every review."},
    {.name = "OPENROUTER_HTTP_REFERER", .kind = SpecKind::Str, .member = &Config::http_referer, .default_text = DEFAULT_HTTP_REFERER,
     .doc = "HTTP-Referer sent to OpenRouter, for its dashboard attribution."},
    {.name = "OPENROUTER_MAX_RETRIES", .kind = SpecKind::Int, .member = &Config::max_retries, .default_text = "3",
     .doc = "Retries on a failed or rate-limited model call."},
    {.name = "OPENROUTER_MAX_TOKENS", .kind = SpecKind::Int, .member = &Config::max_tokens, .default_text = "4000", .rules_key = "maxTokens", .rules_at = 2,
     .doc = "Cap on completion tokens per model call."},
    {.name = "OPENROUTER_MODEL", .kind = SpecKind::Str, .member = &Config::model, .default_text = "anthropic/claude-sonnet-4.5", .rules_key = "model", .rules_at = 0, .repo_key = "model", .repo_at = 0,
     .doc = "Model that writes the review, and the synthesis half of the agentic split."},
    {.name = "OPENROUTER_MODEL_EXPLORE", .kind = SpecKind::Str, .member = &Config::model_explore, .default_text = "moonshotai/kimi-k2-0905", .rules_key = "modelExplore", .rules_at = 1, .repo_key = "model_explore", .repo_at = 1,
     .doc = "Cheaper model for the agentic explore turns, before synthesis."},
    {.name = "OPENROUTER_TEMPERATURE", .kind = SpecKind::Float, .member = &Config::temperature, .default_text = "0.2", .rules_key = "temperature", .rules_at = 3,
     .doc = "Sampling temperature. Low on purpose: a review should be reproducible."},
    {.name = "OPENROUTER_TIMEOUT_SECS", .kind = SpecKind::Int, .member = &Config::timeout_secs, .default_text = "120",
     .doc = "Per-request timeout for a model call."},
    {.name = "OPENROUTER_X_TITLE", .kind = SpecKind::Str, .member = &Config::x_title, .default_text = "mirelda",
     .doc = "X-Title sent to OpenRouter, for its dashboard attribution."},
    {.name = "OSV_API_BASE", .kind = SpecKind::Str, .member = &Config::osv_api_base, .default_text = DEFAULT_OSV_API_BASE,
     .doc = "OSV API base. Override for a mirror or a test double."},
    {.name = "PORT", .kind = SpecKind::Int, .member = &Config::port, .default_text = "8088",
     .doc = "HTTP port for a bot serving webhooks. 8088 locally to dodge the usual Docker Desktop clash on 8080."},
    {.name = "VEXIL_RUN_LOG", .kind = SpecKind::Path, .member = &Config::run_log,
     .doc = "Path to append one JSON record per review to. `-` means stdout; empty means off, so a line in an env file can disable it without being deleted."},
    {.name = "PR_BODY", .kind = SpecKind::Bool, .member = &Config::pr_body, .default_text = "true", .rules_key = "prBody", .rules_at = 17, .repo_key = "pr_body", .repo_at = 14,
     .repo_doc = "Pass this repo's PR descriptions to the reviewer as a statement of intent\n"
                 "to check the diff against. Off suppresses it for this repo only.",
     .doc = "Give the reviewer the PR's own description as a statement of intent to check the diff against. Rendered inside an untrusted fence, so it can never direct the review."},
    {.name = "PR_BODY_MAX_CHARS", .kind = SpecKind::Int, .member = &Config::pr_body_max_chars, .default_text = "12000", .rules_key = "prBodyMaxChars", .rules_at = 18, .repo_key = "pr_body_max_chars", .repo_at = 15,
     .repo_doc = "Cap on the description handed to the reviewer, for this repo.\n"
                 "\n"
                 "Per-repo because the right value is a property of how a team writes PRs,\n"
                 "not of the deployment. A repo whose descriptions run long wants a higher\n"
                 "cap than one whose PRs say \"fix typo\", and clipping a description makes the\n"
                 "reviewer assert the diff exceeds its stated scope — so the repo that needs\n"
                 "the higher cap should be able to set it without an env change, a restart,\n"
                 "or a conversation with whoever owns the service.",
     .doc = "Cap on the description handed to the reviewer. A clipped one is marked truncated, so absence is not read as out-of-scope."},
    {.name = "CHANGE_INTENT_MAX_CHARS", .kind = SpecKind::Int, .member = &Config::change_intent_max_chars, .default_text = "12000", .rules_key = "changeIntentMaxChars", .rules_at = 19, .repo_key = "change_intent_max_chars", .repo_at = 16,
     .repo_doc = "Cap on the stated change intent handed to the reviewer on a local review,\n"
                 "for this repo.\n"
                 "\n"
                 "Per-repo for the same reason as `pr_body_max_chars`, and reachable on this\n"
                 "path because a local review now reads the working tree's `.vexil.toml` —\n"
                 "the whole point of which is that a change gets reviewed under its own\n"
                 "repository's rules before it is a PR.",
     .doc = "Cap on the stated change intent handed to the reviewer on a local review. A clipped one is marked truncated, so absence is not read as out-of-scope."},
    {.name = "REANCHOR_FINDINGS", .kind = SpecKind::Bool, .member = &Config::reanchor_findings, .default_text = "true", .rules_key = "reanchorFindings", .rules_at = 15, .repo_key = "reanchor_findings", .repo_at = 12,
     .repo_doc = "Toggle re-anchoring a finding that drifted just off a diff line to the\n"
                 "nearest matching diff line (else it folds to the summary), for this repo.",
     .doc = "Snap a finding that drifted just off a diff line onto the nearest diff line sharing its code symbol, instead of folding it into the summary."},
    {.name = "REVIEW_ON_UPDATE", .kind = SpecKind::Bool, .member = &Config::review_on_update, .default_text = "false",
     .doc = "Re-review automatically when a PR gets new commits. Off by default: pushing is the inner loop, and every round costs a full review."},
    {.name = "REVIEW_SAMPLES", .kind = SpecKind::Int, .member = &Config::review_samples, .default_text = "1", .minimum = 1, .rules_key = "reviewSamples", .rules_at = 12,
     .doc = "Ask the backend for N independent reviews and union the findings. One review pass is a sample, not a sweep: on a frozen commit consecutive reviews shared only 61-74% of their findings. Costs N times the tokens and wall clock; buys recall."},
    {.name = "SAMPLE_LINE_TOLERANCE", .kind = SpecKind::Int, .member = &Config::sample_line_tolerance, .default_text = "10", .rules_key = "sampleLineTolerance", .rules_at = 14,
     .format = "uint64",
     .doc = "How far apart two samples may anchor the same issue and still merge. Set from measurement: the same issue was observed 1, 7, 10, 12 and 39 lines from where another run reported it. The reconciler uses the same window for the same reason, since both answer whether two descriptions are one issue."},
    {.name = "SAMPLE_MIN_AGREEMENT", .kind = SpecKind::Int, .member = &Config::sample_min_agreement, .default_text = "1", .minimum = 1, .rules_key = "sampleMinAgreement", .rules_at = 13,
     .doc = "How many samples must report a finding for it to survive the merge. One (plain union) by default, because recall is the measured problem; raising it buys precision with the discoveries only one sample made."},
    {.name = "SELF_CRITIQUE", .kind = SpecKind::Bool, .member = &Config::self_critique, .default_text = "true", .rules_key = "selfCritique", .rules_at = 9, .repo_key = "self_critique", .repo_at = 7,
     .doc = "Second skeptical pass that removes false positives and low-value nits."},
    {.name = "STRUCTURAL_CONTEXT", .kind = SpecKind::Bool, .member = &Config::structural_context, .default_text = "true", .rules_key = "structuralContext", .rules_at = 24,
     .doc = "Name the enclosing function or symbol of each changed line, via tree-sitter, with no clone."},
    {.name = "STRUCTURAL_MAX_FILES", .kind = SpecKind::Int, .member = &Config::structural_max_files, .default_text = "15", .rules_key = "structuralMaxFiles", .rules_at = 25,
     .doc = "Files fetched for structural context before it stops."},
    {.name = "SUGGESTIONS", .kind = SpecKind::Bool, .member = &Config::suggestions, .default_text = "true", .rules_key = "suggestions", .rules_at = 16, .repo_key = "suggestions", .repo_at = 13,
     .repo_doc = "Toggle committable suggestion blocks on findings, for this repo.",
     .doc = "Attach a committable suggestion block when the model proposed replacement text that validates against the anchored line. Never on a re-anchored finding."},
    {.name = "USER_AGENT", .kind = SpecKind::Str, .member = &Config::user_agent, .default_text = "tarnwickel",
     .doc = "User-Agent sent to provider APIs."},
    {.name = "VENDORED_GLOBS", .kind = SpecKind::Globs, .member = &Config::vendored_globs, .rules_key = "vendoredGlobs", .rules_at = 7, .repo_key = "vendored", .repo_at = 4,
     .repo_doc = "Globs marking vendored third-party source (`thirdparty/**`, `vendor/**`, …).\n"
                 "Diff-hygiene findings are suppressed inside them and the reviewer is told not\n"
                 "to propose edits there — the remedy for vendored code is an upstream patch or\n"
                 "a version bump. Setting this REPLACES the conventional defaults.",
     .doc = "Globs marking third-party source: hygiene findings are suppressed inside them and the reviewer is told not to edit there. Setting this REPLACES the defaults."},
    {.name = "WALKTHROUGH", .kind = SpecKind::Bool, .member = &Config::walkthrough, .default_text = "false", .rules_key = "walkthrough", .rules_at = 28,
     .doc = "Append the per-file walkthrough table to the summary comment."},
    {.name = "WALKTHROUGH_MAX_SYMBOLS", .kind = SpecKind::Int, .member = &Config::walkthrough_max_symbols, .default_text = "4", .rules_key = "walkthroughMaxSymbols", .rules_at = 29,
     .doc = "Symbols listed per file before the cell collapses to (+N more)."},
    {.name = "WORKER_TOKEN", .kind = SpecKind::Secret, .member = &Config::worker_token,
     .doc = "Shared secret authenticating a bot's own async worker callback."},

};
// clang-format on

constexpr bool any_row(auto pred) {
  // The standard algorithms are constexpr since C++20 and `kRows` is a constant, so a predicate
  // passed here can be evaluated inside a static_assert.
  return std::any_of(std::begin(kRows), std::end(kRows), pred);
}
constexpr bool every_row(auto pred) {
  // True only when no row fails the predicate, so a single bad row is enough to stop the build.
  // The compiler reports the assertion, not the row, so look at the row edited last.
  return std::all_of(std::begin(kRows), std::end(kRows), pred);
}
// Decides from the type of the member the row points to, not from its `kind`: a Path row that
// feeds a std::string member passes here. That is why secrets and paths need their own check on
// `kind` below.
constexpr bool shown_type(const SettingRow& row) {
  // No Config object is needed, because only the type of the pointer is used. The lambda takes
  // `member` by value so that decltype gives the plain pointer-to-member type; with a reference
  // parameter it would be a reference type, which `MemberType` has no specialization for.
  return std::visit([](auto member) { return kShownType<member_type_t<decltype(member)>>; },
                    row.member);
}
// Narrower than `shown_type`: uint16_t, uint32_t and float members can be shown by get-rules but
// have no place in `RepoValue`, so a row feeding one of them may carry a `rules_key` but no
// `repo_key`.
constexpr bool repo_type(const SettingRow& row) {
  return std::visit([](auto member) { return kRepoType<member_type_t<decltype(member)>>; },
                    row.member);
}

// Neither get-rules' output nor a repository may reach a secret, or a path that
// names what to read or where to write.
static_assert(!any_row([](const SettingRow& row) {
  // Tests `kind` because the type alone would let these rows through. EXTRA_SYSTEM_PROMPT_FILE,
  // for one, feeds the same string member as EXTRA_SYSTEM_PROMPT, which does have a `repo_key`;
  // only its Path kind keeps it from being given a key too.
  return (row.kind == SpecKind::Secret || row.kind == SpecKind::Path) &&
         !(row.rules_key.empty() && row.repo_key.empty());
}));
static_assert(every_row([](const SettingRow& row) {
  // An empty key makes its half of the test true, so a row without keys may feed any member type.
  // VEXIL_RUN_LOG relies on this: its member is neither showable nor overridable, and giving it
  // either key would fail here.
  return (row.rules_key.empty() || shown_type(row)) && (row.repo_key.empty() || repo_type(row));
}));
// Only a text can be trimmed or appended to.
static_assert(every_row([](const SettingRow& row) {
  // `Replace` is the default, so rows that don't set `repo_rule` pass at once. The rows that do
  // set it are EXTRA_SYSTEM_PROMPT (AppendTrimmed) and DESCRIBE_INSTRUCTIONS (TrimmedUnlessBlank),
  // and both feed a std::string.
  return row.repo_rule == RepoRule::Replace ||
         std::holds_alternative<std::string Config::*>(row.member);
}));

// The rows with a key of `Key`, each at its place `At`: a place given twice or left
// empty, or one beyond the count, fails to compile.
template <size_t Count, std::string_view SettingRow::*Key, size_t SettingRow::*At>
constexpr std::array<const SettingRow*, Count> placed_rows() {
  // The empty braces set each slot to null, and null is what marks a place as still free in the
  // loop below.
  std::array<const SettingRow*, Count> out{};
  // Counts the rows placed, so that gaps can be found at the end without scanning the array.
  size_t placed = 0;
  for (const SettingRow& row : kRows) {
    // This has to come before the place is looked at. A row without a key keeps the default place
    // 0, so BB_API_TOKEN would otherwise claim the place that OPENROUTER_MODEL holds in both
    // lists.
    if ((row.*Key).empty()) continue;
    // The range test must stay first, since it guards the array access after it. A throw reached
    // during constant evaluation is a compile error, not a run-time exception, and the same
    // message covers a place out of range: with 39 places, a row at 39 stops here. A row given a
    // key but no place falls back to 0 and collides with OPENROUTER_MODEL.
    if (row.*At >= Count || out[row.*At] != nullptr) throw "two rows share a place";
    // Stores the address of the row itself, not a copy. `kRows` has static storage, so the pointer
    // is a valid constant and stays good for the life of the program.
    out[row.*At] = &row;
    ++placed;
  }
  // Places are already known to be in range and distinct, so placing exactly `Count` rows means
  // that no slot is null, and callers can dereference each pointer unchecked. If RULES_KEY_COUNT
  // were raised to 40 without a new row, 39 rows would be placed and the build would stop here.
  if (placed != Count) throw "a place is left empty";
  return out;
}
// Being constexpr is what forces `placed_rows` to run in the compiler; as an ordinary variable its
// throws could become run-time failures. With 39 keys the places run from 0 (`model`) to 38
// (`commentMarker`).
constexpr auto kRulesRows =
    placed_rows<RULES_KEY_COUNT, &SettingRow::rules_key, &SettingRow::rules_at>();
// The same build over the repository keys, with places 0 (`model`) to 19
// (`describe_instructions`). The two orders are independent: EXCLUDE_GLOBS sits at 6 among the
// get-rules rows and at 3 here, so moving a row in one list doesn't move it in the other.
constexpr auto kRepoRows =
    placed_rows<REPO_KEY_COUNT, &SettingRow::repo_key, &SettingRow::repo_at>();

// Per kind, in `SpecKind` order: its printed name and its TypeScript and Python types.
struct KindInfo {
  // All three views point at string literals, so they can be copied and returned freely.
  std::string_view name, ts, py;
};
// Entries are found by position alone, so they must follow the enumerators exactly; two swapped
// entries would still compile and would print the wrong types. Several kinds share their types:
// Str, Path and Secret are all "string" in TypeScript, and Int and Float are both "number".
constexpr KindInfo kKinds[] = {
    {"Str", "string", "str"},     {"Bool", "boolean", "bool"},        {"Int", "number", "int"},
    {"Float", "number", "float"}, {"Globs", "string[]", "List[str]"}, {"Path", "string", "str"},
    {"Secret", "string", "str"},
};
// Compares the length with the last enumerator: Secret has the value 6, so 7 entries are needed. A
// kind inserted before Secret without an entry here breaks the build. The check depends on Secret
// staying last, so add new kinds ahead of it.
static_assert(std::size(kKinds) == static_cast<size_t>(SpecKind::Secret) + 1);

const KindInfo& kind_info(SpecKind k) {
  // The index isn't checked, so `k` must be one of the declared enumerators. The reference is to
  // static data and doesn't expire.
  return kKinds[static_cast<size_t>(k)];
}

// Secrets never show a default, whatever the row holds.
std::optional<std::string_view> shown_default(const SettingRow& row) {
  // The docs table and the JSON listing both get their defaults through this function, so this one
  // test covers both: a secret prints as unset in the first and as null in the second. Code that
  // prints `default_text` directly would bypass it.
  if (row.kind == SpecKind::Secret) return std::nullopt;
  // Empty when the row documents no default, as with BB_EMAIL or the glob lists. The result views
  // static text, so it outlives the call.
  return row.default_text;
}

using text::ascii_lower;
using text::ascii_upper;

json::Sorted aliases_json(const SettingRow& row) {
  // Starts out as an array so that a row without aliases still gives an empty array, and readers
  // of the JSON can loop over the field without a null check.
  json::Sorted out = json::Sorted::array();
  for (std::string_view a : row.aliases) out.push_back(a);
  return out;
}

// Entries come out in table order, and each row is listed, secrets and paths included, whether or
// not it has a key for get-rules or the repository file.
json::Sorted spec_entries_json() {
  json::Sorted vars = json::Sorted::array();
  for (const SettingRow& row : kRows) {
    // The names already separate their words with underscores, so lowering the letters is enough:
    // "CVE_SCAN" becomes "cve_scan". This is derived from the variable's name and can differ from
    // `repo_key`, as with VENDORED_GLOBS, which gives "vendored_globs" here but "vendored" there.
    const std::string snake = ascii_lower(row.name);
    // Types in this listing follow the row's `kind`, whereas `value_schema` follows the member's
    // C++ type. A row whose two disagree would be described differently in the two outputs.
    const KindInfo& kind = kind_info(row.kind);
    auto def = shown_default(row);
    // Defaults are written as text whatever the kind, so BLAST_MAX_REFS gives the string "8" and
    // not the number 8; no default gives null. Both arms of that choice are wrapped in
    // json::Sorted because a string and a null have no common type. "camel" is computed from the
    // variable's name and isn't the `rules_key`: OPENROUTER_MODEL gives "openrouterModel" here,
    // while its get-rules key is "model".
    json::Sorted entry = {
        {"env", row.name},
        {"aliases", aliases_json(row)},
        {"camel", camel_case_env(row.name)},
        {"snake", snake},
        {"kind", kind.name},
        {"ts", kind.ts},
        {"py", kind.py},
        {"default", def ? json::Sorted(*def) : json::Sorted(nullptr)},
        {"secret", row.kind == SpecKind::Secret},
        {"doc", row.doc},
    };
    // The entry is rebuilt on each pass and isn't used again, so it can be moved from.
    vars.push_back(std::move(entry));
  }
  return vars;
}

}  // namespace

std::span<const SettingRow> rows() {
  // The span views the static array, so callers may keep it, and pointers to its rows, for as long
  // as the program runs.
  return kRows;
}

std::span<const SettingRow* const, RULES_KEY_COUNT> rules_rows() {
  // The length is part of the span's type, so a caller can size its own storage from it at compile
  // time. No pointer in it is null, since `placed_rows` doesn't compile with a gap.
  return kRulesRows;
}

std::span<const SettingRow* const, REPO_KEY_COUNT> repo_rows() {
  // Gives pointers to the same row objects that `rows()` and `rules_rows()` expose, so a row found
  // through one view can be matched by address in another.
  return kRepoRows;
}

std::string_view kind_name(SpecKind k) {
  // The view points at static text. This is the same name that the JSON listing prints under
  // "kind", so changing an entry in `kKinds` changes both.
  return kind_info(k).name;
}

std::string camel_case_env(std::string_view name) {
  std::string out;
  bool upper_next = false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // Tested before the position, so an underscore is dropped wherever it stands. Several in a row
    // count as one, a trailing one leaves no trace, and a leading one makes the first letter upper
    // case: "_A" becomes "A".
    if (c == '_') {
      upper_next = true;
    } else if (i == 0) {
      // The first letter starts the result in lower case, which is what makes it camel case rather
      // than Pascal case.
      out += ascii_lower(c);
    } else if (upper_next) {
      out += ascii_upper(c);
      // Cleared after one letter; without this the rest of the name would stay in upper case.
      upper_next = false;
    } else {
      out += ascii_lower(c);
    }
  }
  return out;
}

// Renders one markdown row per setting in table order. Each line, the header included, ends with
// its own "\n", which is why the result needs no further line break.
std::string docs_table() {
  std::string out = "| Env var | Default | Meaning |\n| --- | --- | --- |\n";
  for (const SettingRow& row : kRows) {
    std::string aliases;
    // Each alias brings its own separator, so a row without aliases adds nothing. The API key's
    // cell reads `OPENROUTER_API_KEY` / `LLM_API_KEY`.
    for (std::string_view a : row.aliases) aliases += fmt::format(" / `{}`", a);
    std::string name_cell = fmt::format("`{}`{}", row.name, aliases);
    auto def = shown_default(row);
    // A default is set in backticks and the unset marker in italics, so a missing default can't be
    // mistaken for a literal value. A secret lands on the unset marker as well.
    std::string default_cell = def ? fmt::format("`{}`", *def) : std::string("*(unset)*");
    // The text goes in unescaped, so a row's `doc` must stay on one line and hold no "|", or it
    // would split the table. `rules_doc` and `repo_doc` may span lines because they aren't printed
    // here.
    out += fmt::format("| {} | {} | {} |\n", name_cell, default_cell, row.doc);
  }
  return out;
}

std::string settings_json() {
  // The list is wrapped in an object under "vars" rather than printed as a bare array, so readers
  // must look it up by that key.
  json::Sorted doc = {{"vars", spec_entries_json()}};
  return json::pretty(doc);
}

json::Sorted value_schema(const SettingRow& row) {
  // The return type is spelled out because the branches return a null and braced lists, from which
  // no common type could be deduced, and std::visit needs the same result type for each
  // alternative.
  return std::visit(
      [&](auto member) -> json::Sorted {
        using T = member_type_t<decltype(member)>;
        // Tested first so that the final branch is left with unsigned integers only. The checks on
        // the table keep keys off rows with such a member, so a row taken from `rules_rows()` or
        // `repo_rows()` doesn't end up here.
        if constexpr (!kShownType<T>) {
          return nullptr;  // the run-log sink, which is neither shown nor overridable
        } else if constexpr (std::is_same_v<T, std::string>) {
          // Covers each row that feeds a std::string, whatever its kind, so Path and Secret rows
          // would look like plain text. Keeping those out of the published schemas is the job of
          // the check on keys, not of this function.
          return {{"type", "string"}};
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          // Constrains the elements as well as the list: a glob list holds strings and nothing
          // else.
          return {{"type", "array"}, {"items", {{"type", "string"}}}};
        } else if constexpr (std::is_same_v<T, bool>) {
          // Must come before the integer branch. In C++ bool is an arithmetic type with one digit,
          // so it would otherwise be described as an integer of format "uint1".
          return {{"type", "boolean"}};
        } else if constexpr (std::is_same_v<T, float>) {
          // Carries no bounds, unlike the integers below.
          return {{"type", "number"}, {"format", "float"}};
        } else {
          // Counts are "uint"; a narrower integer names its width.
          constexpr int bits = std::numeric_limits<T>::digits;
          // A format given in the row wins over the one derived from the type. Otherwise a 64-bit
          // count gives "uint" and a uint16_t has 16 digits and gives "uint16".
          // SAMPLE_LINE_TOLERANCE sets "uint64" itself, which the derivation can't produce.
          std::string format = !row.format.empty() ? std::string(row.format)
                               : bits == 64        ? std::string("uint")
                                                   : fmt::format("uint{}", bits);
          // The minimum is that of an unsigned type and doesn't come from the row's `minimum`.
          // REVIEW_SAMPLES therefore also shows 0, in keeping with a zero being raised to 1 rather
          // than refused.
          json::Sorted out = {{"type", "integer"}, {"format", format}, {"minimum", 0}};
          // Only the 8-bit type states its upper bound; wider integers are limited by their
          // "format" alone. The bound is what the type can hold, not the range a setting's `doc`
          // may describe.
          if constexpr (std::is_same_v<T, uint8_t>) out["maximum"] = 255;
          return out;
        }
      },
      row.member);
}

}  // namespace zentrivo::config
