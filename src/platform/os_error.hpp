// The operating system's message for a call that failed, for errors that carry it.
// Callers: the platform's own files and console, and the writes to standard output
// and error of the run log (review/run_log) and the MCP server (mcp/framing).
#pragma once

#include <string>

namespace zentrivo::platform {

// The OS message for the last failed call (errno / GetLastError).
std::string last_os_error();

}  // namespace zentrivo::platform
