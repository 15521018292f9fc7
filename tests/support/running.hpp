// Test helper (POSIX): whether a process the test started, or one of its children,
// still runs.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <string>

namespace zentrivo::test {

// Whether `pid` still runs; a zombie has ended, whoever is left to reap it.
inline bool running(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  const size_t close = stat.rfind(") ");
  return close == std::string::npos || (stat[close + 2] != 'Z' && stat[close + 2] != 'X');
}

}  // namespace zentrivo::test
