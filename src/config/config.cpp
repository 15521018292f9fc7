#include "config/config.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"

namespace zentrivo {

namespace {

// The variable's value when set; a value that is not valid UTF-8 counts as unset.
std::optional<std::string> env_text(const std::string& name) {
  auto raw = platform::get_env(name);
  if (!raw || !text::is_valid_utf8(*raw)) return std::nullopt;
  return raw;
}

// The first of `names` that is set, even when set to the empty text.
std::optional<std::string> env_first(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto v = env_text(name)) return v;
  }
  return std::nullopt;
}

// Exactly "true" or "false"; anything else (TRUE, 1, " true") keeps the default.
bool env_bool(const std::string& name, bool def) {
  std::string v = config::env_or(name, def ? "true" : "false");
  if (v == "true") return true;
  if (v == "false") return false;
  return def;
}

// An unsigned decimal of exactly the width of T: an optional single "+", then ASCII
// digits only. Anything else, or a value beyond T's range, keeps the default.
template <class T>
T env_uint(const std::string& name, T def) {
  auto v = env_text(name);
  if (!v) return def;
  std::string_view s = *v;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return def;
  for (char c : s) {
    if (c < '0' || c > '9') return def;
  }
  T out{};
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 10);
  if (ec != std::errc() || ptr != s.data() + s.size()) return def;
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// For unsigned decimal text beyond even double's range: infinity when it is huge,
// zero when it is tiny, decided by the decimal position of its first significant
// digit (the exponent saturates; out of range means far from 10^0 either way).
float out_of_range_limit(std::string_view s) {
  size_t e = s.find_first_of("eE");
  std::string_view mantissa = s.substr(0, e);
  size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return 0.0f;
  size_t point = std::min(mantissa.find('.'), mantissa.size());
  int64_t scale = first < point ? static_cast<int64_t>(point - first - 1)
                                : -static_cast<int64_t>(first - point);
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = s.substr(e + 1);
    bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
      digits.remove_prefix(1);
    for (char c : digits) exponent = std::min<int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  return scale + exponent > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
}

// Decimal float text: optional sign, digits with optional fraction and exponent, or
// the words inf / infinity / nan in any case. Out-of-range magnitudes round to
// infinity or zero as IEEE arithmetic does.
std::optional<float> parse_f32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  float sign = negative ? -1.0f : 1.0f;
  if (ascii_iequals(s, "inf") || ascii_iequals(s, "infinity")) {
    return sign * std::numeric_limits<float>::infinity();
  }
  if (ascii_iequals(s, "nan")) return sign * std::numeric_limits<float>::quiet_NaN();
  // from_chars also takes "nan(...)", hex and words; only the plain syntax is ours.
  size_t i = 0, digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == exp_start) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  const char* end = s.data() + s.size();
  float f = 0;
  auto [ptr, ec] = std::from_chars(s.data(), end, f);
  if (ec == std::errc() && ptr == end) return sign * f;
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  // Beyond float's range (or subnormal): double still holds it, and the conversion
  // rounds to infinity, zero or the subnormal as IEEE arithmetic does.
  double d = 0;
  auto [dptr, dec] = std::from_chars(s.data(), end, d);
  if (dec == std::errc::result_out_of_range) return sign * out_of_range_limit(s);
  if (dec != std::errc() || dptr != end) return std::nullopt;
  return sign * static_cast<float>(d);
}

float env_f32(const std::string& name, float def) {
  auto v = env_text(name);
  if (!v) return def;
  return parse_f32(*v).value_or(def);
}

// Environment text is UTF-8; on Windows a narrow path would be read in the ANSI
// code page, so go through char8_t.
std::filesystem::path utf8_path(std::string_view s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

// The whole file as UTF-8 text; empty when it cannot be read or is not UTF-8. A
// device, a FIFO or an oversized file is refused unread, and said so: such a path
// is a mistake worth a line, where a missing file may just be an optional one.
std::string read_prompt_file(const std::string& path) {
  std::string content;
  const auto res = files::read_named_text(utf8_path(path), content);
  if (res.status == platform::FileRead::NotRegular || res.status == platform::FileRead::TooLarge)
    spdlog::warn("EXTRA_SYSTEM_PROMPT_FILE {}: {}; no extra system prompt", path, res.error);
  return res.status == platform::FileRead::Ok ? content : std::string();
}

std::string extra_system_prompt_setting() {
  if (auto v = env_text("EXTRA_SYSTEM_PROMPT"); v && !v->empty()) return *v;
  if (auto f = env_text("EXTRA_SYSTEM_PROMPT_FILE"); f && !f->empty()) {
    return read_prompt_file(*f);
  }
  return {};
}

std::optional<RunLogSink> run_log_sink() {
  auto v = env_text("VEXIL_RUN_LOG");
  if (!v) return std::nullopt;
  std::string_view t = text::trim(*v);
  if (t.empty()) return std::nullopt;
  if (t == "-") return RunLogSink{RunLogSink::Kind::Stdout, {}};
  return RunLogSink{RunLogSink::Kind::File, utf8_path(t)};
}

}  // namespace

Config Config::from_env() {
  using config::env_globs;
  using config::env_or;
  const Config d;  // the defaults
  Config c;
  c.port = env_uint("PORT", d.port);
  c.worker_token = env_or("WORKER_TOKEN", "");
  c.github_webhook_secret = env_or("GITHUB_WEBHOOK_SECRET", "");
  c.bitbucket_webhook_secret = env_or("BITBUCKET_WEBHOOK_SECRET", "");
  c.gitlab_webhook_secret = env_or("GITLAB_WEBHOOK_SECRET", "");
  c.openrouter_api_key = env_first({"OPENROUTER_API_KEY", "LLM_API_KEY"}).value_or("");
  c.model = env_or("OPENROUTER_MODEL", d.model);
  c.model_explore = env_or("OPENROUTER_MODEL_EXPLORE", d.model_explore);
  c.llm_base_url = env_first({"LLM_BASE_URL", "OPENROUTER_BASE_URL"}).value_or(d.llm_base_url);
  c.max_tokens = env_uint("OPENROUTER_MAX_TOKENS", d.max_tokens);
  c.temperature = env_f32("OPENROUTER_TEMPERATURE", d.temperature);
  c.timeout_secs = env_uint("OPENROUTER_TIMEOUT_SECS", d.timeout_secs);
  c.max_retries = env_uint("OPENROUTER_MAX_RETRIES", d.max_retries);
  c.max_diff_chars = env_uint("MAX_DIFF_CHARS", d.max_diff_chars);
  c.include_globs = env_globs("INCLUDE_GLOBS", {});
  c.exclude_globs = env_globs("EXCLUDE_GLOBS", DEFAULT_EXCLUDE_GLOBS);
  c.vendored_globs = env_globs("VENDORED_GLOBS", {});
  c.file_bundling = env_bool("FILE_BUNDLING", d.file_bundling);
  c.self_critique = env_bool("SELF_CRITIQUE", d.self_critique);
  c.min_confidence = env_uint("MIN_CONFIDENCE", d.min_confidence);
  c.max_findings = env_uint("MAX_FINDINGS", d.max_findings);
  // Zero samples, or agreement of zero samples, would review nothing.
  c.review_samples = std::max<uint64_t>(1, env_uint("REVIEW_SAMPLES", d.review_samples));
  c.sample_min_agreement =
      std::max<uint64_t>(1, env_uint("SAMPLE_MIN_AGREEMENT", d.sample_min_agreement));
  c.sample_line_tolerance = env_uint("SAMPLE_LINE_TOLERANCE", d.sample_line_tolerance);
  c.reanchor_findings = env_bool("REANCHOR_FINDINGS", d.reanchor_findings);
  c.suggestions = env_bool("SUGGESTIONS", d.suggestions);
  c.agentic = env_bool("AGENTIC", d.agentic);
  c.max_turns = env_uint("MAX_TURNS", d.max_turns);
  c.max_history_chars = env_uint("MAX_HISTORY_CHARS", d.max_history_chars);
  c.review_on_update = env_bool("REVIEW_ON_UPDATE", d.review_on_update);
  c.github_token = env_or("GH_TOKEN", "");
  c.github_api_base = env_or("GH_API_BASE", d.github_api_base);
  c.bitbucket_email = env_or("BB_EMAIL", "");
  c.bitbucket_token = env_or("BB_API_TOKEN", "");
  c.bitbucket_api_base = d.bitbucket_api_base;  // no variable sets it
  c.gitlab_token = env_or("GITLAB_TOKEN", "");
  c.gitlab_api_base = env_or("GITLAB_API_BASE", d.gitlab_api_base);
  c.comment_marker = env_or("COMMENT_MARKER", d.comment_marker);
  c.user_agent = env_or("USER_AGENT", d.user_agent);
  c.http_referer = env_or("OPENROUTER_HTTP_REFERER", d.http_referer);
  c.x_title = env_or("OPENROUTER_X_TITLE", d.x_title);
  c.extra_system_prompt = extra_system_prompt_setting();
  c.describe_instructions = env_or("DESCRIBE_INSTRUCTIONS", "");
  c.pr_body = env_bool("PR_BODY", d.pr_body);
  c.pr_body_max_chars = env_uint("PR_BODY_MAX_CHARS", d.pr_body_max_chars);
  c.change_intent_max_chars = env_uint("CHANGE_INTENT_MAX_CHARS", d.change_intent_max_chars);
  c.grep_context = env_bool("GREP_CONTEXT", d.grep_context);
  c.structural_context = env_bool("STRUCTURAL_CONTEXT", d.structural_context);
  c.structural_max_files = env_uint("STRUCTURAL_MAX_FILES", d.structural_max_files);
  c.complexity_metrics = env_bool("COMPLEXITY_METRICS", d.complexity_metrics);
  c.complexity_min_cyclomatic = env_uint("COMPLEXITY_MIN_CYCLOMATIC", d.complexity_min_cyclomatic);
  c.walkthrough = env_bool("WALKTHROUGH", d.walkthrough);
  c.walkthrough_max_symbols = env_uint("WALKTHROUGH_MAX_SYMBOLS", d.walkthrough_max_symbols);
  c.diagram = env_bool("DIAGRAM", d.diagram);
  c.diagram_max_nodes = env_uint("DIAGRAM_MAX_NODES", d.diagram_max_nodes);
  c.blast_radius = env_bool("BLAST_RADIUS", d.blast_radius);
  c.blast_max_symbols = env_uint("BLAST_MAX_SYMBOLS", d.blast_max_symbols);
  c.blast_max_refs = env_uint("BLAST_MAX_REFS", d.blast_max_refs);
  c.ci_status = env_bool("CI_STATUS", d.ci_status);
  c.cve_scan = env_bool("CVE_SCAN", d.cve_scan);
  c.cve_max_packages = env_uint("CVE_MAX_PACKAGES", d.cve_max_packages);
  c.osv_api_base = env_or("OSV_API_BASE", d.osv_api_base);
  c.run_log = run_log_sink();
  return c;
}

namespace config {

std::string env_or(const std::string& name, std::string_view def) {
  if (auto v = env_text(name)) return std::move(*v);
  return std::string(def);
}

std::vector<std::string> env_globs(const std::string& name, const std::vector<std::string>& def) {
  auto v = env_text(name);
  if (!v || text::trim(*v).empty()) return def;
  std::vector<std::string> out;
  std::string_view rest = *v;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view piece = text::trim(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

void require_env(std::string_view value, std::string_view name) {
  if (value.empty()) throw Error(fmt::format("Missing required env var: {}", name));
}

}  // namespace config

}  // namespace zentrivo
