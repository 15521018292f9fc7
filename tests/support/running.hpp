// Test helper (POSIX): whether a process the test started, or one of its children,
// still runs.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/hang_guard.hpp"

namespace zentrivo::test {

// Whether `pid` still runs; a zombie has ended, whoever is left to reap it.
inline bool running(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  const size_t close = stat.rfind(") ");
  return close == std::string::npos || (stat[close + 2] != 'Z' && stat[close + 2] != 'X');
}

// Whether `pid`, sent SIGKILL, is gone within the hang bound (not a measurement): a
// killed process still runs until the kernel gets to it, which on a loaded machine
// may be after its killer has exited.
inline bool ends(pid_t pid) {
  return eventually([pid] { return !running(pid); });
}

}  // namespace zentrivo::test
