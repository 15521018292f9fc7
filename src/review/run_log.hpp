// The run log: one JSON line per pull-request review for offline analysis, appended
// to a file or written to standard output. The review engine fills a `RunLogRecord`
// (review::write_run_log_record) and calls `append_run_log`; nothing reads it back.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/json.hpp"
#include "core/version.hpp"
#include "llm/contract.hpp"

namespace zentrivo::review {

// How many findings survived each stage of one review; keys in declaration order.
struct ReviewFunnel {
  uint64_t samples = 0;
  uint64_t sample_total = 0;
  // Entry i: merged findings that exactly i + 1 samples reported.
  std::vector<uint64_t> sample_agreement;
  uint64_t model_raw = 0;
  uint64_t after_critique = 0;
  uint64_t after_confidence = 0;
  uint64_t hygiene_added = 0;
  uint64_t after_collapse = 0;
  uint64_t posted_findings = 0;
  uint64_t anchored = 0;
  uint64_t unanchored = 0;
  uint64_t suggested = 0;
  uint64_t quoted = 0;
  uint64_t quote_resolved = 0;

  json::Ordered to_json() const;
};

// One final finding as the run log records it.
struct RunLogFinding {
  std::string severity;
  std::string file;
  std::optional<uint64_t> line;
  std::optional<uint64_t> typed_line;
  std::optional<uint8_t> confidence;
  bool anchored = false;
  std::optional<uint64_t> anchored_line;
  std::string body;
  std::optional<uint32_t> samples;  // key left out when absent

  // From a final finding and the diff line it was anchored to (if any); `anchored`
  // and `typed_line` follow from those.
  static RunLogFinding from_finding(const llm::Finding& f, std::optional<uint64_t> anchored_line);
  json::Ordered to_json() const;
};

struct RunLogRecord {
  static constexpr std::string_view KIND = "vexil_run_log";
  static constexpr uint32_t SCHEMA = 1;

  uint64_t ts_unix = 0;
  std::string core_version = std::string(kVersion);
  std::string provider;
  std::string repo;
  uint64_t pr = 0;
  std::optional<std::string> head_sha;
  std::optional<std::string> base_branch;
  std::string model;
  bool dry_run = false;
  bool posted = false;
  bool ci_status_known = false;
  uint64_t diff_bytes = 0;
  bool diff_truncated = false;
  uint64_t advisories = 0;
  bool truncated_salvage = false;
  std::string recommendation;
  ReviewFunnel funnel;
  std::vector<RunLogFinding> findings;
  std::optional<llm::Usage> usage;
  uint64_t duration_ms = 0;

  // The 22 members in order, `_kind` and `schema` first.
  json::Ordered to_json() const;
  // The compact JSON object followed by one "\n".
  std::string to_line() const;
};

// Appends one record to the sink. Never throws: a failure is one WARN line
// ("run log: could not write {}: {}") and the review goes on. A file sink gets its
// parent directories created and is opened for append as the shell's `>>` opens it
// (a link followed, a device or a pipe such as /dev/stderr written in place), then
// closed again. A stream never holds the review: a FIFO that no one reads fails at
// once, and a reader that has not taken the line within 10 s fails the append.
void append_run_log(const config::RunLogSink& sink, const RunLogRecord& record);

// Whole seconds since the Unix epoch; 0 when the clock reads earlier.
uint64_t unix_seconds_now();
// Milliseconds since `start`, rounded down.
uint64_t elapsed_ms(std::chrono::steady_clock::time_point start);

}  // namespace zentrivo::review
