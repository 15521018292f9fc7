#include "platform/env.hpp"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include "platform/utf16.hpp"
#endif

namespace zentrivo::platform {

#ifdef _WIN32

std::optional<std::string> get_env(const std::string& name) {
  std::wstring wname = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(0);
    DWORD n =
        ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.resize(n);
  }
}

void set_env(const std::string& name, const std::string& value) {
  std::wstring wname = widen(name), wvalue = widen(value);
  // The C runtime keeps a copy of its own (getenv in libraries). It cannot hold an
  // empty value: setting one removes the variable, from the process's block too, so
  // the process's block is written after it and keeps the empty value.
  ::_wputenv_s(wname.c_str(), wvalue.c_str());
  ::SetEnvironmentVariableW(wname.c_str(), wvalue.c_str());
}

void unset_env(const std::string& name) {
  std::wstring wname = widen(name);
  ::SetEnvironmentVariableW(wname.c_str(), nullptr);
  ::_wputenv_s(wname.c_str(), L"");
}

#else

std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void set_env(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unset_env(const std::string& name) {
  ::unsetenv(name.c_str());
}

#endif

}  // namespace zentrivo::platform
