#include "config/settings_table.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "config/config.hpp"
#include "core/json.hpp"

namespace zentrivo::config_spec {

namespace {

constexpr std::string_view kApiKeyAliases[] = {"LLM_API_KEY"};
constexpr std::string_view kBaseUrlAliases[] = {"OPENROUTER_BASE_URL"};

// Rows in their published order (not strictly alphabetical: the clients generate
// their options from it, so reordering would churn their generated code).
// clang-format off
constexpr EnvVarSpec kRows[] = {
    {"AGENTIC", {}, "false", SpecKind::Bool,
     "Clone the repo and let the model investigate cross-file context (grep / read_file / list_dir) before writing findings."},
    {"BB_API_TOKEN", {}, std::nullopt, SpecKind::Secret,
     "Atlassian API token for Bitbucket."},
    {"BB_EMAIL", {}, std::nullopt, SpecKind::Str,
     "Atlassian account email, paired with BB_API_TOKEN for Bitbucket basic auth."},
    {"BITBUCKET_WEBHOOK_SECRET", {}, std::nullopt, SpecKind::Secret,
     "HMAC secret for Bitbucket webhook deliveries."},
    {"BLAST_MAX_REFS", {}, "8", SpecKind::Int,
     "References reported per symbol by the blast-radius scan."},
    {"BLAST_MAX_SYMBOLS", {}, "12", SpecKind::Int,
     "Changed symbols the blast-radius scan will follow."},
    {"BLAST_RADIUS", {}, "true", SpecKind::Bool,
     "Precompute callers, tests and type uses of changed symbols and seed the agentic reviewer with them. Measured no recall gain on well-named repos; may help on large monorepos."},
    {"CI_STATUS", {}, "true", SpecKind::Bool,
     "Fetch the head commit's CI results so the reviewer cannot assert a broken build CI already decided. One extra API call per review."},
    {"COMMENT_MARKER", {}, config::DEFAULT_COMMENT_MARKER, SpecKind::Str,
     "Signature appended to every comment, and the dedupe key for finding the bot's own comments on re-review."},
    {"COMPLEXITY_METRICS", {}, "true", SpecKind::Bool,
     "Report cyclomatic and cognitive complexity (A-F) for touched functions. Deterministic; no model call."},
    {"COMPLEXITY_MIN_CYCLOMATIC", {}, "8", SpecKind::Int,
     "Only surface functions at or above this cyclomatic complexity."},
    {"CVE_MAX_PACKAGES", {}, "100", SpecKind::Int,
     "Distinct packages queried against OSV per review."},
    {"CVE_SCAN", {}, "true", SpecKind::Bool,
     "Check added lockfile entries against OSV.dev for known vulnerabilities."},
    {"DESCRIBE_INSTRUCTIONS", {}, std::nullopt, SpecKind::Str,
     "Free-form instructions shaping /describe output. Outranks the built-in layout."},
    {"DIAGRAM", {}, "false", SpecKind::Bool,
     "Append the mermaid change diagram. Skipped on Bitbucket, and whenever there are no edges to draw."},
    {"DIAGRAM_MAX_NODES", {}, "12", SpecKind::Int,
     "Symbols considered for edge linking, and so the diagram's node budget."},
    {"EXCLUDE_GLOBS", {}, std::nullopt, SpecKind::Globs,
     "Globs skipped before the model call. Setting this REPLACES the lockfile/generated/vendored/minified defaults."},
    {"EXTRA_SYSTEM_PROMPT", {}, std::nullopt, SpecKind::Str,
     "Appended to the built-in system prompts. Your conventions, in plain language. Set but empty is the same as unset: EXTRA_SYSTEM_PROMPT_FILE is consulted either way."},
    {"EXTRA_SYSTEM_PROMPT_FILE", {}, std::nullopt, SpecKind::Path,
     "Path whose contents are used when EXTRA_SYSTEM_PROMPT is unset OR empty. For baking a large conventions block into an image."},
    {"FILE_BUNDLING", {}, "true", SpecKind::Bool,
     "Keep related files (a source and its test, i18n siblings) adjacent when packing, so the model reviews them together."},
    {"GH_API_BASE", {}, config::DEFAULT_GITHUB_API_BASE, SpecKind::Str,
     "GitHub API base. Point at a GitHub Enterprise host."},
    {"GH_TOKEN", {}, std::nullopt, SpecKind::Secret,
     "GitHub token used to read the PR and post comments."},
    {"GITHUB_WEBHOOK_SECRET", {}, std::nullopt, SpecKind::Secret,
     "HMAC secret GitHub signs webhook deliveries with."},
    {"GITLAB_API_BASE", {}, config::DEFAULT_GITLAB_API_BASE, SpecKind::Str,
     "GitLab API base. Point at a self-hosted instance."},
    {"GITLAB_TOKEN", {}, std::nullopt, SpecKind::Secret,
     "GitLab token used to read the MR and post notes."},
    {"GITLAB_WEBHOOK_SECRET", {}, std::nullopt, SpecKind::Secret,
     "Token GitLab sends as X-Gitlab-Token on webhook deliveries."},
    {"GREP_CONTEXT", {}, "true", SpecKind::Bool,
     "Let the agentic reviewer's grep request 1-8 lines of context per match, so it can judge a second site without a read_file round trip."},
    {"INCLUDE_GLOBS", {}, std::nullopt, SpecKind::Globs,
     "If set, ONLY files matching these globs are reviewed."},
    {"LLM_BASE_URL", kBaseUrlAliases, config::DEFAULT_LLM_BASE_URL, SpecKind::Str,
     "OpenAI-compatible endpoint, e.g. http://localhost:11434/v1 for Ollama."},
    {"MAX_DIFF_CHARS", {}, "200000", SpecKind::Int,
     "Size budget for the packed diff. Beyond it, whole files are ranked and dropped rather than truncated mid-hunk."},
    {"MAX_FINDINGS", {}, "20", SpecKind::Int,
     "Cap findings per PR, ranked by severity then confidence."},
    {"MAX_HISTORY_CHARS", {}, "45000", SpecKind::Int,
     "Cap on the agentic conversation carried between turns."},
    {"MAX_TURNS", {}, "6", SpecKind::Int,
     "Tool-call turns the agentic reviewer may take before it must conclude."},
    {"MIN_CONFIDENCE", {}, "0", SpecKind::Int,
     "Drop findings below this confidence (0-100)."},
    {"OPENROUTER_API_KEY", kApiKeyAliases, std::nullopt, SpecKind::Secret,
     "API key for the OpenAI-compatible endpoint. Required for every review."},
    {"OPENROUTER_HTTP_REFERER", {}, config::DEFAULT_HTTP_REFERER, SpecKind::Str,
     "HTTP-Referer sent to OpenRouter, for its dashboard attribution."},
    {"OPENROUTER_MAX_RETRIES", {}, "3", SpecKind::Int,
     "Retries on a failed or rate-limited model call."},
    {"OPENROUTER_MAX_TOKENS", {}, "4000", SpecKind::Int,
     "Cap on completion tokens per model call."},
    {"OPENROUTER_MODEL", {}, "anthropic/claude-sonnet-4.5", SpecKind::Str,
     "Model that writes the review, and the synthesis half of the agentic split."},
    {"OPENROUTER_MODEL_EXPLORE", {}, "moonshotai/kimi-k2-0905", SpecKind::Str,
     "Cheaper model for the agentic explore turns, before synthesis."},
    {"OPENROUTER_TEMPERATURE", {}, "0.2", SpecKind::Float,
     "Sampling temperature. Low on purpose: a review should be reproducible."},
    {"OPENROUTER_TIMEOUT_SECS", {}, "120", SpecKind::Int,
     "Per-request timeout for a model call."},
    {"OPENROUTER_X_TITLE", {}, "mirelda", SpecKind::Str,
     "X-Title sent to OpenRouter, for its dashboard attribution."},
    {"OSV_API_BASE", {}, config::DEFAULT_OSV_API_BASE, SpecKind::Str,
     "OSV API base. Override for a mirror or a test double."},
    {"PORT", {}, "8088", SpecKind::Int,
     "HTTP port for a bot serving webhooks. 8088 locally to dodge the usual Docker Desktop clash on 8080."},
    {"VEXIL_RUN_LOG", {}, std::nullopt, SpecKind::Path,
     "Path to append one JSON record per review to. `-` means stdout; empty means off, so a line in an env file can disable it without being deleted."},
    {"PR_BODY", {}, "true", SpecKind::Bool,
     "Give the reviewer the PR's own description as a statement of intent to check the diff against. Rendered inside an untrusted fence, so it can never direct the review."},
    {"PR_BODY_MAX_CHARS", {}, "12000", SpecKind::Int,
     "Cap on the description handed to the reviewer. A clipped one is marked truncated, so absence is not read as out-of-scope."},
    {"CHANGE_INTENT_MAX_CHARS", {}, "12000", SpecKind::Int,
     "Cap on the stated change intent handed to the reviewer on a local review. A clipped one is marked truncated, so absence is not read as out-of-scope."},
    {"REANCHOR_FINDINGS", {}, "true", SpecKind::Bool,
     "Snap a finding that drifted just off a diff line onto the nearest diff line sharing its code symbol, instead of folding it into the summary."},
    {"REVIEW_ON_UPDATE", {}, "false", SpecKind::Bool,
     "Re-review automatically when a PR gets new commits. Off by default: pushing is the inner loop, and every round costs a full review."},
    {"REVIEW_SAMPLES", {}, "1", SpecKind::Int,
     "Ask the backend for N independent reviews and union the findings. One review pass is a sample, not a sweep: on a frozen commit consecutive reviews shared only 61-74% of their findings. Costs N times the tokens and wall clock; buys recall."},
    {"SAMPLE_LINE_TOLERANCE", {}, "10", SpecKind::Int,
     "How far apart two samples may anchor the same issue and still merge. Set from measurement: the same issue was observed 1, 7, 10, 12 and 39 lines from where another run reported it. The reconciler uses the same window for the same reason, since both answer whether two descriptions are one issue."},
    {"SAMPLE_MIN_AGREEMENT", {}, "1", SpecKind::Int,
     "How many samples must report a finding for it to survive the merge. One (plain union) by default, because recall is the measured problem; raising it buys precision with the discoveries only one sample made."},
    {"SELF_CRITIQUE", {}, "true", SpecKind::Bool,
     "Second skeptical pass that removes false positives and low-value nits."},
    {"STRUCTURAL_CONTEXT", {}, "true", SpecKind::Bool,
     "Name the enclosing function or symbol of each changed line, via tree-sitter, with no clone."},
    {"STRUCTURAL_MAX_FILES", {}, "15", SpecKind::Int,
     "Files fetched for structural context before it stops."},
    {"SUGGESTIONS", {}, "true", SpecKind::Bool,
     "Attach a committable suggestion block when the model proposed replacement text that validates against the anchored line. Never on a re-anchored finding."},
    {"USER_AGENT", {}, "tarnwickel", SpecKind::Str,
     "User-Agent sent to provider APIs."},
    {"VENDORED_GLOBS", {}, std::nullopt, SpecKind::Globs,
     "Globs marking third-party source: hygiene findings are suppressed inside them and the reviewer is told not to edit there. Setting this REPLACES the defaults."},
    {"WALKTHROUGH", {}, "false", SpecKind::Bool,
     "Append the per-file walkthrough table to the summary comment."},
    {"WALKTHROUGH_MAX_SYMBOLS", {}, "4", SpecKind::Int,
     "Symbols listed per file before the cell collapses to (+N more)."},
    {"WORKER_TOKEN", {}, std::nullopt, SpecKind::Secret,
     "Shared secret authenticating a bot's own async worker callback."},

};
// clang-format on
static_assert(std::size(kRows) == 63);

// Per kind, in `SpecKind` order: its printed name and its TypeScript and Python types.
struct KindInfo {
  std::string_view name, ts, py;
};
constexpr KindInfo kKinds[] = {
    {"Str", "string", "str"},     {"Bool", "boolean", "bool"},        {"Int", "number", "int"},
    {"Float", "number", "float"}, {"Globs", "string[]", "List[str]"}, {"Path", "string", "str"},
    {"Secret", "string", "str"},
};
static_assert(std::size(kKinds) == static_cast<size_t>(SpecKind::Secret) + 1);

const KindInfo& kind_info(SpecKind k) {
  return kKinds[static_cast<size_t>(k)];
}

// Secrets never show a default, whatever the row holds.
std::optional<std::string_view> shown_default(const EnvVarSpec& row) {
  if (row.kind == SpecKind::Secret) return std::nullopt;
  return row.default_text;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

json::Sorted aliases_json(const EnvVarSpec& row) {
  json::Sorted out = json::Sorted::array();
  for (std::string_view a : row.aliases) out.push_back(a);
  return out;
}

json::Sorted spec_entries_json() {
  json::Sorted vars = json::Sorted::array();
  for (const EnvVarSpec& row : kRows) {
    std::string snake;
    for (char c : row.name) snake += ascii_lower(c);
    const KindInfo& kind = kind_info(row.kind);
    auto def = shown_default(row);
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
    vars.push_back(std::move(entry));
  }
  return vars;
}

}  // namespace

std::span<const EnvVarSpec> rows() {
  return kRows;
}

std::string_view kind_name(SpecKind k) {
  return kind_info(k).name;
}

std::string camel_case_env(std::string_view name) {
  std::string out;
  bool upper_next = false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '_') {
      upper_next = true;
    } else if (i == 0) {
      out += ascii_lower(c);
    } else if (upper_next) {
      out += ascii_upper(c);
      upper_next = false;
    } else {
      out += ascii_lower(c);
    }
  }
  return out;
}

std::string docs_table() {
  std::string out = "| Env var | Default | Meaning |\n| --- | --- | --- |\n";
  for (const EnvVarSpec& row : kRows) {
    std::string aliases;
    for (std::string_view a : row.aliases) aliases += fmt::format(" / `{}`", a);
    std::string name_cell = fmt::format("`{}`{}", row.name, aliases);
    auto def = shown_default(row);
    std::string default_cell = def ? fmt::format("`{}`", *def) : std::string("*(unset)*");
    out += fmt::format("| {} | {} | {} |\n", name_cell, default_cell, row.doc);
  }
  return out;
}

std::string settings_json() {
  try {
    json::Sorted doc = {{"vars", spec_entries_json()}};
    return doc.dump(2);
  } catch (const std::exception&) {
    // The table is compiled-in constant data; failing here is a defect, not input.
    std::fputs("the settings table is plain data and always serializes\n", stderr);
    std::abort();
  }
}

}  // namespace zentrivo::config_spec
