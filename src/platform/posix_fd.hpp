// POSIX only, for the platform's own sources: the owner of a file descriptor, shared
// by the child-process and file code.
#pragma once
#ifndef _WIN32

#include <unistd.h>

#include <utility>

namespace zentrivo::platform {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace zentrivo::platform

#endif  // _WIN32
