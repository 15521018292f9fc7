// The settings record: every engine setting, read once from the environment at
// start (`Config::from_env`) and passed by reference to every operation. It holds
// secrets, so it has no printed, serialized or logged form. `Config` is vocabulary
// every subsystem shares, so it carries no folder qualifier; the rest is `config::`.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrivo {

class RepoConfig;

namespace config {

struct SettingRow;

// Where run-log records go: standard output, or a file. Standard error is never
// configured: it stands in for standard output where that carries a protocol (MCP).
struct RunLogSink {
  enum class Kind { Stdout, File, Stderr };
  Kind kind = Kind::Stdout;
  std::filesystem::path path;  // File only
  bool operator==(const RunLogSink&) const = default;
};

// Defaults that the documented settings table shows too; kept here once so the
// table and the record cannot drift apart.
inline constexpr std::string_view DEFAULT_LLM_BASE_URL = "https://openrouter.ai/api/v1";
inline constexpr std::string_view DEFAULT_GITHUB_API_BASE = "https://api.github.com";
inline constexpr std::string_view DEFAULT_BITBUCKET_API_BASE = "https://api.bitbucket.org/2.0";
inline constexpr std::string_view DEFAULT_GITLAB_API_BASE = "https://gitlab.com/api/v4";
inline constexpr std::string_view DEFAULT_COMMENT_MARKER =
    "\xF0\x9F\xA4\x96 quorbel";  // robot face
inline constexpr std::string_view DEFAULT_HTTP_REFERER = "https://github.com/zentrivo/zentrivo";
inline constexpr std::string_view DEFAULT_OSV_API_BASE = "https://api.osv.dev";

// The default of `exclude_globs`: lockfiles, minified and generated output, build
// and vendored trees. Setting EXCLUDE_GLOBS replaces the whole list.
inline const std::vector<std::string> DEFAULT_EXCLUDE_GLOBS = {
    "**/*.lock",        "**/package-lock.json", "**/pnpm-lock.yaml", "**/yarn.lock",
    "**/bun.lockb",     "**/Cargo.lock",        "**/go.sum",         "**/composer.lock",
    "**/Gemfile.lock",  "**/poetry.lock",       "**/*.min.js",       "**/*.min.css",
    "**/dist/**",       "**/build/**",          "**/vendor/**",      "**/node_modules/**",
    "**/*.snap",        "**/__snapshots__/**",  "**/*.pb.go",        "**/*_generated.*",
    "**/*.generated.*",
};

// Bounds on every exchange with a code host, so that a host that never answers,
// trickles, or sends without end cannot hold or exhaust a run (or the MCP server).
// No variable sets them: these defaults are the limits in force, and tests shrink
// them. Two kinds of answer: an API's JSON answer, and text (the diff, a file's
// contents, a page of file patches), which can be as large as the review can use.
struct HostLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  // Nothing moved either way for this long, waiting for the answer included.
  std::chrono::milliseconds stall{std::chrono::seconds(30)};
  // A whole exchange, connecting included: a trickle ends here.
  std::chrono::milliseconds answer_exchange{std::chrono::seconds(120)};
  std::chrono::milliseconds text_exchange{std::chrono::seconds(600)};
  // Far above any real page of 100 comments or threads.
  uint64_t answer_bytes = uint64_t{32} << 20;
  // The text cap when the diff budget asks for less: room for the lockfiles and
  // generated files that the filters drop but the dependency scan reads.
  uint64_t text_bytes = uint64_t{64} << 20;
  // Pages read of one listing; a host that always offers one more is cut off here.
  uint64_t pages = 100;
  bool operator==(const HostLimits&) const = default;
};

// Called with a setting's variable and the path it names just before that file is
// read; throws to refuse the file, which fails the whole read of the settings.
using NamedFileCheck =
    std::function<void(std::string_view variable, const std::filesystem::path& path)>;

}  // namespace config

// A default-constructed Config holds exactly what `from_env` gives in an empty
// environment. Copies are deep.
struct Config {
  uint16_t port = 8088;
  std::string worker_token;
  std::string github_webhook_secret;
  std::string bitbucket_webhook_secret;
  std::string gitlab_webhook_secret;
  std::string openrouter_api_key;
  std::string model = "anthropic/claude-sonnet-4.5";
  std::string model_explore = "moonshotai/kimi-k2-0905";
  std::string llm_base_url{config::DEFAULT_LLM_BASE_URL};
  uint32_t max_tokens = 4000;
  float temperature = 0.2f;
  uint64_t timeout_secs = 120;
  uint32_t max_retries = 3;
  uint64_t max_diff_chars = 200000;
  std::vector<std::string> include_globs;
  std::vector<std::string> exclude_globs = config::DEFAULT_EXCLUDE_GLOBS;
  std::vector<std::string> vendored_globs;
  bool file_bundling = true;
  bool self_critique = true;
  uint8_t min_confidence = 0;
  uint64_t max_findings = 20;
  uint64_t review_samples = 1;
  uint64_t sample_min_agreement = 1;
  uint64_t sample_line_tolerance = 10;
  bool reanchor_findings = true;
  bool suggestions = true;
  bool agentic = false;
  uint64_t max_turns = 6;
  uint64_t max_history_chars = 45000;
  bool review_on_update = false;
  std::string github_token;
  std::string github_api_base{config::DEFAULT_GITHUB_API_BASE};
  std::string bitbucket_email;
  std::string bitbucket_token;
  std::string bitbucket_api_base{config::DEFAULT_BITBUCKET_API_BASE};
  std::string gitlab_token;
  std::string gitlab_api_base{config::DEFAULT_GITLAB_API_BASE};
  std::string comment_marker{config::DEFAULT_COMMENT_MARKER};
  std::string user_agent = "tarnwickel";
  std::string http_referer{config::DEFAULT_HTTP_REFERER};
  std::string x_title = "mirelda";
  std::string extra_system_prompt;
  std::string describe_instructions;
  bool pr_body = true;
  uint64_t pr_body_max_chars = 12000;
  uint64_t change_intent_max_chars = 12000;
  bool grep_context = true;
  bool structural_context = true;
  uint64_t structural_max_files = 15;
  bool complexity_metrics = true;
  uint32_t complexity_min_cyclomatic = 8;
  bool walkthrough = false;
  uint64_t walkthrough_max_symbols = 4;
  bool diagram = false;
  uint64_t diagram_max_nodes = 12;
  bool blast_radius = true;
  uint64_t blast_max_symbols = 12;
  uint64_t blast_max_refs = 8;
  bool ci_status = true;
  bool cve_scan = true;
  uint64_t cve_max_packages = 100;
  std::string osv_api_base{config::DEFAULT_OSV_API_BASE};
  std::optional<config::RunLogSink> run_log;
  // Not a setting: no variable reads it (see HostLimits).
  config::HostLimits host_limits;

  // Reads the process environment (and the file EXTRA_SYSTEM_PROMPT_FILE names),
  // one row of the settings table at a time; unset, non-UTF-8 or malformed values
  // take the defaults above. A non-empty value that cannot be read logs one WARN
  // naming the variable and the form it expected, never the value. Fails only when
  // `check_file` refuses the file it is about to read.
  static Config from_env(const config::NamedFileCheck& check_file = {});
  // The per-repository copy with `.vexil.toml` overrides applied; defined with
  // the repository configuration (repo_config).
  Config with_repo_overrides(const RepoConfig& rc) const;

  bool operator==(const Config&) const = default;
};

namespace config {
// The variable's text when set, else a copy of `def`. Set means present with a
// valid UTF-8 value; the empty value is set. No trimming.
std::string env_or(const std::string& name, std::string_view def);
// A comma-separated list setting: pieces trimmed of Unicode white space, empty
// pieces dropped. Unset, non-UTF-8 or blank gives a copy of `def`; a set list
// replaces `def` whole (so "," gives the empty list).
std::vector<std::string> env_globs(const std::string& name, const std::vector<std::string>& def);
// Reads `text`, a set variable's UTF-8 value, as `row`'s setting into its member of
// `into`. False, with the member unchanged, when the text is not of the member's
// form (a boolean, an integer of the member's width, a float); texts, lists and the
// run-log sink take any text, blank lists and blank prompt files leaving the member
// as it was. A file about to be read goes to `check_file` first.
bool parse_setting(const SettingRow& row, std::string_view text, Config& into,
                   const NamedFileCheck& check_file = {});
// Throws "Missing required env var: {name}" when `value` is empty.
void require_env(std::string_view value, std::string_view name);
// Hands the value of every secret setting of the table (the model key, the host
// tokens, the webhook and worker secrets) to the blanking of messages
// (core/secrets). Called once the settings of a run are read.
void remember_secrets(const Config& config);
}  // namespace config

}  // namespace zentrivo
