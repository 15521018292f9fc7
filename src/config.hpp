// The settings record: every engine setting, read once from the environment at
// start (`Config::from_env`) and passed by reference to every operation. It holds
// secrets, so it has no printed, serialized or logged form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrivo {

struct RepoConfig;

// Where run-log records go: standard output, or a file.
struct RunLogSink {
  enum class Kind { Stdout, File };
  Kind kind = Kind::Stdout;
  std::filesystem::path path;  // File only
  bool operator==(const RunLogSink&) const = default;
};

struct Config {
  uint16_t port = 8088;
  std::string worker_token;
  std::string github_webhook_secret;
  std::string bitbucket_webhook_secret;
  std::string gitlab_webhook_secret;
  std::string openrouter_api_key;
  std::string model = "anthropic/claude-sonnet-4.5";
  std::string model_explore = "moonshotai/kimi-k2-0905";
  std::string llm_base_url = "https://openrouter.ai/api/v1";
  uint32_t max_tokens = 4000;
  float temperature = 0.2f;
  uint64_t timeout_secs = 120;
  uint32_t max_retries = 3;
  uint64_t max_diff_chars = 200000;
  std::vector<std::string> include_globs;
  std::vector<std::string> exclude_globs;  // DEFAULT_EXCLUDE_GLOBS via from_env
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
  std::string github_api_base = "https://api.github.com";
  std::string bitbucket_email;
  std::string bitbucket_token;
  std::string bitbucket_api_base = "https://api.bitbucket.org/2.0";
  std::string gitlab_token;
  std::string gitlab_api_base = "https://gitlab.com/api/v4";
  std::string comment_marker = "\xF0\x9F\xA4\x96 quorbel";
  std::string user_agent = "tarnwickel";
  std::string http_referer = "https://github.com/zentrivo/zentrivo";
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
  std::string osv_api_base = "https://api.osv.dev";
  std::optional<RunLogSink> run_log;

  // Reads the process environment; never fails (malformed values take defaults).
  static Config from_env();
  // The per-repository copy with `.vexil.toml` overrides applied; defined with
  // the repository configuration (repo_config).
  Config with_repo_overrides(const RepoConfig& rc) const;
};

extern const std::vector<std::string> DEFAULT_EXCLUDE_GLOBS;

namespace config {
// The variable's text when set (valid UTF-8; empty counts as set), else `def`.
std::string env_or(const std::string& name, std::string_view def);
// A comma-separated list setting; unset/blank gives a copy of `def`.
std::vector<std::string> env_globs(const std::string& name, const std::vector<std::string>& def);
// Throws "Missing required env var: {name}" when `value` is empty.
void require_env(std::string_view value, std::string_view name);
}  // namespace config

}  // namespace zentrivo
