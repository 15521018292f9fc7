// Running `git` in a checkout for the local operations: which checkout they work on
// when none is named, and the diff a local review reads. One road for the command
// line (`review-local`, flat `--local` and the commands that default to the current
// checkout) and the MCP tools, so both start git with the same guards and fail with
// the same words; the front ends only turn their arguments into a LocalDiffSource.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace zentrivo::review {

// Runs `git <args>` in `root`. Paths come back unquoted so filters and anchors see
// the real names; standard input is closed so git never waits on a terminal (nor
// reads a protocol stream the caller owns); the checkout's fsmonitor hook never
// runs. Throws "could not run git: {}" when git cannot be started.
platform::ProcessResult run_git(const std::filesystem::path& root,
                                const std::vector<std::string>& args);

// The checkout of a local operation whose caller names none: the top of the work
// tree that holds the current directory (git's paths are relative to it), else "."
// (no checkout around, no git installed, or one git refuses to open). Throws when
// git is there but cannot be started or does not answer: "." would then be a guess.
std::filesystem::path default_checkout_root();

// Whose words a refusal uses: each front end names its options and its empty diff
// its own way.
enum class LocalFrontEnd { ReviewLocal, FlatLocal, McpTool };

// What a local review diffs.
struct LocalDiffSource {
  enum class Kind {
    Base,         // "diff <base> --": the working tree against a ref
    Staged,       // "diff --cached --"
    WorkingTree,  // "diff --": unstaged changes
    Head,         // "diff HEAD --"
    Piped,        // a diff the caller already read (standard input)
  };
  Kind kind = Kind::Piped;
  std::string base;   // Kind::Base
  std::string piped;  // Kind::Piped
};

// The diff text, as git printed it (invalid UTF-8 replaced) or as piped. Throws,
// in `front`'s words: a base that begins with "-" (before running anything),
// "could not run git: {}", "git {} failed: {}" with git's own message (outside a
// checkout, or in one git refuses to open, the message of that, hint lines kept),
// "{} is a bare repository: …" (no work tree to diff, before any diff runs), and a
// diff that is empty or white space only.
std::string local_diff(const std::filesystem::path& root, LocalDiffSource source,
                       LocalFrontEnd front);

}  // namespace zentrivo::review
