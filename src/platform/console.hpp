// Standard input read whole or by lines. Callers: the MCP server's request lines
// (mcp/framing) and a diff piped in (bin/local_input); on Windows also the
// program's start (bin/main), which sets up the console and takes UTF-8 arguments.
#pragma once

#include <string>
#include <vector>

namespace zentrivo::platform {

// One line from standard input without its "\n" (and a "\r" before it is kept);
// false at end of input with nothing read; a failed read throws Error.
bool read_stdin_line(std::string& line);
// Whether a read of standard input would return at once: a line (or the end of
// input) is already there. Always false on Windows, where it cannot be told.
bool stdin_input_waiting();
std::string read_stdin_all();

#ifdef _WIN32
// Standard streams in binary mode (no CRLF translation) and the console in UTF-8.
void init_console();
// The arguments of a wide entry point after the program name, as UTF-8.
std::vector<std::string> utf8_args(int argc, wchar_t** argv);
#endif

}  // namespace zentrivo::platform
