/*
 * Turns the figures and findings of a review into one line of JSON and appends it to standard
 * output, standard error or a file. append_run_log drives the work: it has the record build its
 * line, which collects the JSON of the funnel and of each finding, then picks the writer by the
 * kind of sink. A failed write ends as a logged warning, so the log cannot fail the review. The
 * two time helpers supply unsigned values and share no state with the rest.
 */
#include "review/run_log.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace zentrivo::review {

namespace {

// Keeps the key of an absent value, as null, so that readers find the same keys on each line. The
// test is for presence: a stored 0 is written as 0.
template <class T>
json::Ordered or_null(const std::optional<T>& v) {
  return v ? json::Ordered(*v) : json::Ordered(nullptr);
}

// A reader of a FIFO or a terminal that has not taken the line by then has stopped
// reading; the review does not wait on it.
constexpr std::chrono::seconds kStreamPatience{10};

void write_file(const std::filesystem::path& path, const std::string& line) {
  const std::filesystem::path parent = platform::parent_to_create(path);
  if (!parent.empty()) {
    // With an error code, create_directories reports failure without throwing, so the Error below
    // can name the directory. A directory that already exists is not an error.
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec)
      throw Error(fmt::format("creating {}: {}", platform::path_to_utf8(parent), ec.message()));
  }
  // The operator's own path, opened as `>>` opens one: a link to the log, or
  // /dev/stderr, is where the records are meant to go.
  platform::append_file(path, line, kStreamPatience);
}

}  // namespace

// The counts are written as the caller set them; nothing here derives one from another.
json::Ordered ReviewFunnel::to_json() const {
  return {{"samples", samples},
          {"sample_total", sample_total},
          {"sample_agreement", sample_agreement},
          {"model_raw", model_raw},
          {"after_critique", after_critique},
          {"after_confidence", after_confidence},
          {"hygiene_added", hygiene_added},
          {"after_collapse", after_collapse},
          {"posted_findings", posted_findings},
          {"anchored", anchored},
          {"unanchored", unanchored},
          {"suggested", suggested},
          {"quoted", quoted},
          {"quote_resolved", quote_resolved}};
}

RunLogFinding RunLogFinding::from_finding(const llm::Finding& f,
                                          std::optional<uint64_t> anchored_line) {
  return {.severity = f.severity,
          .file = f.file,
          .line = f.line,
          .typed_line = f.line,
          .confidence = f.confidence,
          .anchored = anchored_line.has_value(),
          .anchored_line = anchored_line,
          .body = f.body,
          .samples = f.samples};
}

json::Ordered RunLogFinding::to_json() const {
  json::Ordered out = {{"severity", severity},
                       {"file", file},
                       {"line", or_null(line)},
                       {"typed_line", or_null(typed_line)},
                       {"confidence", or_null(confidence)},
                       {"anchored", anchored},
                       {"anchored_line", or_null(anchored_line)},
                       {"body", body}};
  // Unlike the optional values above, an absent `samples` leaves its key out instead of writing
  // null.
  if (samples) out["samples"] = *samples;
  return out;
}

json::Ordered RunLogRecord::to_json() const {
  // An explicit array, so that a review without findings writes [] and not null.
  json::Ordered list = json::Ordered::array();
  for (const auto& f : findings) list.push_back(f.to_json());
  return {{"_kind", KIND},
          {"schema", SCHEMA},
          {"ts_unix", ts_unix},
          {"core_version", core_version},
          {"provider", provider},
          {"repo", repo},
          {"pr", pr},
          {"head_sha", or_null(head_sha)},
          {"base_branch", or_null(base_branch)},
          {"model", model},
          {"dry_run", dry_run},
          {"posted", posted},
          {"ci_status_known", ci_status_known},
          {"diff_bytes", diff_bytes},
          {"diff_truncated", diff_truncated},
          {"advisories", advisories},
          {"truncated_salvage", truncated_salvage},
          {"recommendation", recommendation},
          {"funnel", funnel.to_json()},
          {"findings", std::move(list)},
          {"usage", usage ? usage->serialize() : json::Ordered(nullptr)},
          {"duration_ms", duration_ms}};
}

// JSON escapes line breaks inside strings, so a finding's body of several lines stays on one line
// and the newline added here is what ends the record.
std::string RunLogRecord::to_line() const {
  std::string line = json::compact(to_json());
  line += '\n';
  return line;
}

void append_run_log(const config::RunLogSink& sink, const RunLogRecord& record) {
  // Built before the try block so that both handlers can name the sink. A path is put on one line
  // because a file name may itself contain a line break.
  const std::string where = sink.kind == config::RunLogSink::Kind::Stdout ? "<stdout>"
                            : sink.kind == config::RunLogSink::Kind::Stderr
                                ? "<stderr>"
                                : text::one_line(platform::path_to_utf8(sink.path));
  try {
    // Building the line inside the try block means a failure to serialize is also only logged.
    std::string line = record.to_line();
    switch (sink.kind) {
      case config::RunLogSink::Kind::Stdout:
        platform::write_stdout(line);
        break;
      case config::RunLogSink::Kind::Stderr:
        platform::write_stderr(line);
        break;
      case config::RunLogSink::Kind::File:
        write_file(sink.path, line);
        break;
    }
  } catch (const Error& e) {
    // This handler stays ahead of the general one, so that an Error is reported with its full()
    // text and not just what().
    spdlog::warn("run log: could not write {}: {}", where, e.full());
  } catch (const std::exception& e) {
    spdlog::warn("run log: could not write {}: {}", where, e.what());
  }
}

uint64_t unix_seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A system clock set before 1970 gives a negative count; cast directly, -1 would become
  // 18446744073709551615.
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

// `start` must come from the steady clock, which changes to the system time do not affect. Part
// milliseconds are dropped, so 1.9 ms gives 1, and a start still in the future gives 0.
uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  auto d = std::chrono::steady_clock::now() - start;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

}  // namespace zentrivo::review
