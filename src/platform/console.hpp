// Standard input read whole or by lines, and the checked writes of standard output
// and error. Callers: the MCP server's request and reply lines (mcp/framing), a diff
// piped in and every printed result (bin/local_input, bin/output), the run log
// bound to a standard stream (review/run_log), and the program's start (bin/main),
// which has a closed pipe reported rather than signalled and, on Windows, sets up the
// console and takes UTF-8 arguments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace zentrivo::platform {

// The reader of an output stream went away (a closed pipe). Not a fault of a run that
// prints its result: the program ends quietly on it, as it would by SIGPIPE.
class OutputClosed : public Error {
 public:
  using Error::Error;
};

// Makes a write to a pipe whose reader has gone fail with OutputClosed instead of
// ending the process by SIGPIPE, so the program decides how it ends (the MCP server
// reports it as its error). Called once by main, before anything is written. Windows
// has no such signal: the write fails by itself there.
void report_closed_output();

// Writes all of `text` and flushes. A failed write throws OutputClosed when the
// reader has gone, else Error "writing standard output: {OS message}" (a full disk,
// say); either way the stream's error state is cleared for a later write.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);
// The same write held in the stream's buffer, for a writer that sends several
// pieces at once (the MCP server's answers to requests already waiting), and the
// checked flush that sends them.
void write_stdout_held(std::string_view text);
void flush_stdout();

// One line from standard input without its "\n" (and a "\r" before it is kept);
// false at end of input with nothing read; a failed read throws Error. A line of more
// than `max_bytes` throws Error "a line of standard input is longer than the {size}
// limit" as soon as more than that is there, keeping none of it, and the next read
// passes over its rest, through its line break, as it comes, holding none of it.
bool read_stdin_line(std::string& line, uint64_t max_bytes);
// Whether a read of standard input would return at once: a whole line (or the end
// of input) is already there. The start of a line is not: the rest may come only
// after an answer. Always false on Windows, where it cannot be told.
bool stdin_input_waiting();
// The rest of standard input. More than `max_bytes` throws Error "standard input is
// larger than the {size} limit" (a redirected file past it before anything is read),
// so input that never ends costs a bounded read.
std::string read_stdin_all(uint64_t max_bytes);
// Whether `path` names what standard input reads: /dev/stdin, /dev/fd/0 or any other
// name of the same file, pipe or device (on Windows a file by its identity, the
// console as CONIN$). False when either cannot be examined: the read of the path
// then reports what is wrong with it.
bool is_standard_input(const std::filesystem::path& path);

// Whether colour codes written to standard error show as colours rather than as
// text: on Windows a console's virtual-terminal processing is turned on for them,
// and a console that refuses it shows none. A pipe or a file takes them everywhere.
bool stderr_shows_colour();

#ifdef _WIN32
// Standard streams in binary mode (no CRLF translation) and the console in UTF-8.
// Text written to a console goes to it whole as UTF-16 (write_stdout, write_stderr).
void init_console();
// The arguments of a wide entry point after the program name, as UTF-8.
std::vector<std::string> utf8_args(int argc, wchar_t** argv);
#endif

}  // namespace zentrivo::platform
