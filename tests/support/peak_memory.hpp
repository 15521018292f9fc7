// Test helper: how far a piece of work raises the process's peak resident memory,
// read from /proc (Linux), and the peak of the processes it ran. Used by the tests
// that bound what a large or hostile input may cost.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#ifdef __SANITIZE_ADDRESS__
// The sanitizer runtime's own entry point (GCC ships no header declaring it).
extern "C" void __sanitizer_purge_allocator();
#endif

namespace zentrivo::test {

// A figure of /proc/self/status in bytes ("VmHWM", "VmRSS"); 0 when absent.
inline uint64_t status_bytes(std::string_view key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
      return std::stoull(line.substr(key.size() + 1)) * 1024;
  return 0;
}

// Starts the process's peak resident memory again from its current size; false where
// the kernel keeps no resettable peak.
inline bool restart_own_peak() {
  std::ofstream reset("/proc/self/clear_refs");
  reset << "5";
  reset.flush();
  return static_cast<bool>(reset);
}

// How far `f` raises the process's peak resident memory above what it held before;
// none where the kernel keeps no resettable peak.
inline std::optional<uint64_t> peak_growth(const std::function<void()>& f) {
  if (!restart_own_peak()) return std::nullopt;
  const uint64_t before = status_bytes("VmRSS");
  if (before == 0 || status_bytes("VmHWM") > before + (uint64_t{16} << 20)) return std::nullopt;
  f();
  const uint64_t peak = status_bytes("VmHWM");
  return peak > before ? peak - before : 0;
}

#ifndef _WIN32
// The largest peak resident memory of any child process this one has waited for,
// and of the children they waited for in turn (POSIX). A figure under a bound before
// a child runs and over it after says the child went past it. Start the process's own
// peak again before starting a child: a child started by posix_spawn runs in this
// process's memory until it starts its program, and the kernel counts this process's
// peak at that moment as the child's (an earlier test's 630 MB peak in a sanitizer
// build read as the peak of a child of 300 MB).
inline uint64_t children_peak_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

// Starts this process's own peak again before a child starts, and says whether
// children_peak_bytes can then hold the child to `bound`: this process's resident
// size at the child's start, which the kernel counts as the child's, leaves room
// under it. A sanitizer build's allocator keeps what was freed resident (its
// quarantine, its caches), so that is given back first: a test process held 811 MB
// after earlier tests (532 after giving it back), and a child's peak read 838 MB
// though its own was far less. (Not before a peak of this process's own, which
// would then count the quarantine filling again.)
inline bool child_peak_measurable(uint64_t bound) {
#ifdef __SANITIZE_ADDRESS__
  __sanitizer_purge_allocator();
#endif
  restart_own_peak();
  return status_bytes("VmRSS") + (uint64_t{64} << 20) < bound;
}
#endif

}  // namespace zentrivo::test
