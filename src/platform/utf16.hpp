// Windows only: text crosses the Windows API as UTF-16 and is UTF-8 everywhere
// else in the program. Callers: the platform's Windows sources and the tests'
// program runner (tests/support/run_binary.hpp).
#pragma once
#ifdef _WIN32

#include <string>
#include <string_view>

namespace zentrivo::platform {

// UTF-8 to UTF-16 and back, for every string crossing the Windows API.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

}  // namespace zentrivo::platform

#endif  // _WIN32
