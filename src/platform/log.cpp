/*
 * Writes log events to standard error, one UTC-stamped line each, and lets tests record the same
 * events in memory. init installs the process's default spdlog logger, and a Capture adds a second
 * sink to whichever default logger is in place. Both sinks blank secrets through the same helper,
 * but only the stderr one escapes control characters. Calling init while a Capture is alive
 * replaces the logger and so ends its recording.
 */
#include "platform/log.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/secrets.hpp"
#include "core/text.hpp"
#include "platform/console.hpp"
#include "platform/env.hpp"

namespace zentrivo::platform::log {

namespace {

const char* level_name(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    case spdlog::level::err:
    case spdlog::level::critical:
      return "ERROR";
    default:
      return "INFO";
  }
}

const char* level_colour(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace:
      return "\x1b[35m";
    case spdlog::level::debug:
      return "\x1b[34m";
    case spdlog::level::info:
      return "\x1b[32m";
    case spdlog::level::warn:
      return "\x1b[33m";
    default:
      return "\x1b[31m";
  }
}

// Plain gmtime returns storage shared by all threads; these variants fill the caller's tm instead.
void gmtime_utc(std::time_t t, std::tm& out) {
#ifdef _WIN32
  __time64_t t64 = t;
  ::_gmtime64_s(&out, &t64);
#else
  ::gmtime_r(&t, &out);
#endif
}

std::string utc_timestamp(spdlog::log_clock::time_point tp) {
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(tp);
  // The part below the whole second: 5.001234 s leaves 1234, which %06lld prints as 001234.
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(tp - secs).count();
  std::time_t t = spdlog::log_clock::to_time_t(tp);
  std::tm tm{};
  gmtime_utc(t, tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(micros));
  return buf;
}

// The event's text as shown: a line may quote a server's reply, which may echo a
// credential.
std::string message_text(const spdlog::details::log_msg& msg) {
  // The payload is a view that need not end in a null, so its size is passed along.
  return secrets::blank(std::string(msg.payload.data(), msg.payload.size()));
}

// The base class holds its mutex around sink_it_, so events from several threads are written one
// at a time.
class StderrSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit StderrSink(bool colour) : colour_(colour) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line;
    std::string ts = utc_timestamp(msg.time);
    const char* lvl = level_name(msg.level);
    char padded[8];
    // Right-aligned to five columns so messages line up: "INFO" becomes " INFO", while "ERROR"
    // fills the width.
    std::snprintf(padded, sizeof padded, "%5s", lvl);
    if (colour_) {
      line = "\x1b[2m" + ts + "\x1b[0m " + level_colour(msg.level) + padded + "\x1b[0m ";
    } else {
      line = ts + " " + padded + " ";
    }
    // Messages quote outside text (server replies, file contents); escaped so it
    // cannot move the cursor, retitle the window or hide earlier lines.
    line += text::escape_controls(message_text(msg));
    line += '\n';
    try {
      write_stderr(line);
    } catch (const Error&) {
      // Standard error is gone or full: the line is lost, and the run goes on.
    }
  }
  void flush_() override {}

 private:
  bool colour_;
};

}  // namespace

// Owned jointly by the Capture and its sink, so it lasts until the later of them goes. It has its
// own mutex because lines() reads without holding the sink's.
struct Capture::State {
  mutable std::mutex mu;
  std::vector<std::string> lines;
};

namespace {
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CaptureSink(std::shared_ptr<Capture::State> st) : st_(std::move(st)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lk(st_->mu);
    st_->lines.push_back(std::string(level_name(msg.level)) + " " + message_text(msg));
  }
  void flush_() override {}

 private:
  std::shared_ptr<Capture::State> st_;
};

std::shared_ptr<spdlog::logger> make_logger(bool colour) {
  auto logger = std::make_shared<spdlog::logger>("zentrivo", std::make_shared<StderrSink>(colour));
  // Checked before the sinks are called, so at this level debug and trace events do not reach a
  // Capture either.
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::trace);
  return logger;
}
}  // namespace

void init() {
  auto no_color = platform::get_env("NO_COLOR");
  bool colour = !(no_color && !no_color->empty()) && stderr_shows_colour();
  spdlog::set_default_logger(make_logger(colour));
}

Capture::Capture() : state_(std::make_shared<State>()) {
  auto logger = spdlog::default_logger();
  if (logger->name() != "zentrivo") {
    // Without init the default logger is spdlog's own, under another name. The replacement stays
    // installed after the Capture ends.
    logger = make_logger(false);
    spdlog::set_default_logger(logger);
  }
  // spdlog walks this vector without a lock, so no other thread may be logging while a Capture is
  // created or destroyed.
  logger->sinks().push_back(std::make_shared<CaptureSink>(state_));
}

Capture::~Capture() {
  auto& sinks = spdlog::default_logger()->sinks();
  std::erase_if(sinks,
                [](const auto& s) { return dynamic_cast<CaptureSink*>(s.get()) != nullptr; });
}

// Returns a copy taken under the lock, so the caller can walk it while logging goes on.
std::vector<std::string> Capture::lines() const {
  std::lock_guard lk(state_->mu);
  return state_->lines;
}

// Matches within a single recorded line, level included, so "WARN disk" can be found but text
// spanning two events cannot.
bool Capture::contains(const std::string& needle) const {
  for (const auto& l : lines())
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace zentrivo::platform::log
