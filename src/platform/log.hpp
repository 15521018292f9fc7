// Process-wide logging: human-readable lines on standard error only (standard
// output is reserved for results): UTC timestamp, level, message, every known
// secret blanked (core/secrets). Threshold INFO.
// Modules log with spdlog::info / spdlog::warn / spdlog::error directly.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zentrivo::platform::log {

// Installs the stderr logger; colour unless NO_COLOR is set to a non-empty value or
// standard error would show the codes as text (platform::stderr_shows_colour).
void init();

// Test helper: while alive, every log event is also recorded as "LEVEL message"
// (LEVEL one of ERROR, WARN, INFO, DEBUG, TRACE), secrets blanked as on screen.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<std::string> lines() const;
  bool contains(const std::string& needle) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zentrivo::platform::log
