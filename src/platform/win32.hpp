// Windows only, for the platform's own sources: the owner of a handle, shared by the
// child-process and file code, and the system's text for an error code.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <string>

namespace zentrivo::platform {

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v ? v : INVALID_HANDLE_VALUE) {}
  Handle(Handle&& o) noexcept : h(o.h) { o.h = INVALID_HANDLE_VALUE; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h = o.h;
      o.h = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  ~Handle() { reset(); }
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
  void reset() {
    if (ok()) ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
};

// The system's message for `code`, without the final period and line break.
std::string os_message(DWORD code);

}  // namespace zentrivo::platform

#endif  // _WIN32
