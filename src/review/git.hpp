// Running `git` in a checkout for the local reviews: one runner shared by the
// command line's local diff inputs and the MCP server's `review_local` tool, so
// both see paths the same way and start git the same way.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace zentrivo::review {

// Runs `git <args>` in `root`. Paths come back unquoted so filters and anchors see
// the real names; standard input is closed so git never waits on a terminal (nor
// reads a protocol stream the caller owns). Throws "could not run git: {}" when git
// cannot be started.
platform::ProcessResult run_git(const std::filesystem::path& root,
                                const std::vector<std::string>& args);

// The arguments joined by single spaces, as error messages show them.
std::string join_args(const std::vector<std::string>& args);

}  // namespace zentrivo::review
