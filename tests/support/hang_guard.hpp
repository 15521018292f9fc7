// Test helper: the one bound on time a test holds work to, a guard against a hang,
// and the processor time it is read in where the work is the test process's own.
// The tests assert nothing about speed, which a loaded machine changes at will: how
// the time of a piece of work grows with its input is measured by the benchmarks,
// beside a control. This bound only turns work that would go on for hours (a read
// that waits for ever, text read again and again) into a failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace zentrivo::test {

// Far above what the costliest work here takes in the sanitizer build and under
// wine beside other work (a listing of a hundred pages at the answer cap: 379 s of
// processor time, 900 s on the clock, in a sanitizer build at a load of 15), and
// far below the hours such work takes when it reads its input more than once.
inline constexpr std::chrono::hours kHangBound{1};

// Whether `ready` holds, looked at every 10 ms until it does or the hang bound has
// passed: for what another process or thread makes true in its own time.
inline bool eventually(const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + kHangBound;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The processor time (user and system) of this process, all its threads. Other work
// on the machine adds less to it than to the time on the clock, where a 30 MB
// exchange passed 100 s under wine; its page faults still count (system time).
inline std::chrono::microseconds own_cpu_time() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return {};
  const auto ticks = [](const FILETIME& t) {  // of 100 ns
    return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
  };
  return std::chrono::microseconds((ticks(kernel) + ticks(user)) / 10);
#else
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
#endif
}

}  // namespace zentrivo::test
