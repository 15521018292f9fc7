#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fmt/format.h>

#include "platform/utf16.hpp"
#include "platform/win32.hpp"
#endif

namespace zentrivo::platform {

#ifdef _WIN32

std::string os_message(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buf), 0,
      nullptr);
  std::string msg = n ? narrow(std::wstring_view(buf, n)) : fmt::format("error {}", code);
  if (buf) ::LocalFree(buf);
  // Messages end in ".\r\n"; ours are embedded in sentences of their own.
  while (!msg.empty() &&
         (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ' || msg.back() == '.'))
    msg.pop_back();
  return msg;
}

std::string last_os_error() {
  DWORD code = ::GetLastError();
  // The C runtime's own failures set errno alone.
  if (code == 0) return std::strerror(errno);
  return os_message(code);
}

#else

std::string last_os_error() {
  return std::strerror(errno);
}

#endif

}  // namespace zentrivo::platform
