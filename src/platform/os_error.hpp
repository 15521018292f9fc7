// The operating system's message for a call that failed, for errors that carry it.
// Callers: the platform's own files, console and processes.
#pragma once

#include <string>

namespace zentrivo::platform {

// The OS message for the last failed call (errno / GetLastError).
std::string last_os_error();

}  // namespace zentrivo::platform
