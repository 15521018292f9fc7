// The outermost layer of the program: start-up in a fixed order (`.env`, the
// log, the command line; a lone --version is answered before all of them), the
// main body, and the mapping of its outcome to the exit status (0 success, 1
// error, 2 refused command line, 3 tripped gate, 141 a reader of standard output
// that went away).
// Called by main only.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zentrivo::cli {

// The top-level task. `argv` is the process arguments without the program's own
// path. Returns the exit status.
int async_main(const std::vector<std::string>& argv);

// An empty review (NothingToReview) under `quiet_when_empty` ends quietly: any
// stale `json_out` file is removed, the message goes to standard error and the
// result is null (status 0). Every other outcome comes back unchanged, except a
// failed removal, which becomes "removing stale {path}" over the OS's message.
std::exception_ptr finish_nothing_to_review(std::exception_ptr error, bool quiet_when_empty,
                                            const std::optional<std::filesystem::path>& json_out);

// The status of a run whose output reader went away (a closed pipe): what a shell
// reports for a process ended by SIGPIPE, the usual end of a program in a pipeline
// whose reader has gone. (The MCP server reports it as its error instead.)
inline constexpr int kOutputClosedStatus = 141;

// Maps what is left of a run to its exit status, reporting it on standard error:
// nothing 0; GateTripped 3 (one ERROR log line); platform::OutputClosed 141, quietly;
// anything else 1 ("Error: " and the whole chain of causes).
int exit_status(std::exception_ptr error);

}  // namespace zentrivo::cli
