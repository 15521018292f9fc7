// A shallow, blob-less, sparse clone of a pull request's head into a fresh
// temporary directory, made with the `git` program under hard time limits and
// retried with back-off, then proven free of the access token. Called by the
// review engine's agentic clone (review/clone) on a thread that may block.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/files.hpp"
#include "platform/temp_dir.hpp"
#include "providers/types.hpp"

namespace zentrivo::repo {

// Lower-case phrases of git's error output that mean the server or the local git
// cannot do a partial or sparse clone, so a plain shallow clone is tried instead.
// "filter-s" catches git's complaints about the --filter value it was given
// ("invalid filter-…", "multiple filter-…s cannot be combined").
inline constexpr std::array<std::string_view, 7> FILTER_UNSUPPORTED_PHRASES = {
    "filtering not recognized", "filter-s",      "unknown option", "unrecognized",
    "is not a git command",     "not supported", "unsupported"};

// Time limits and the program; the defaults are the production values, tests
// shorten them.
struct CloneOptions {
  std::string git = "git";
  unsigned attempts = 3;
  // Shared by the steps of one attempt, counted from its directory reset.
  std::chrono::milliseconds attempt_budget{std::chrono::seconds(90)};
  // Each step after a successful attempt.
  std::chrono::milliseconds step_limit{std::chrono::seconds(90)};
  // Pause after failed attempt n: n times this.
  std::chrono::milliseconds pause_unit{std::chrono::seconds(2)};
};

// Owns the temporary directory holding the working tree, private to this user;
// destroying it removes the directory and everything in it (a link inside is
// removed, never followed), and a WARN names the directory when something stays.
class CloneDir {
 public:
  CloneDir();
  ~CloneDir();
  CloneDir(const CloneDir&) = delete;
  CloneDir& operator=(const CloneDir&) = delete;
  const std::filesystem::path& path() const { return dir_.path(); }
  // Which directory was made, for telling it from one put at its path since.
  const platform::DirectoryId& id() const { return id_; }

 private:
  platform::TempDir dir_;
  platform::DirectoryId id_;
};

// Clones `target` (its credential reaching git only as an HTTP header in the child's
// environment, see CloneCredential) and checks out `revision` when it is 40
// or 64 hexadecimal digits and the server has it (otherwise the default branch's tip
// stays, with a warning naming the revision). Blocks for as long as its limits allow. On any
// failure no directory survives.
std::unique_ptr<CloneDir> clone(const CloneTarget& target,
                                const std::optional<std::string>& revision,
                                const CloneOptions& options = {});

// How one git step runs: the program, the working directory, the time limit, the
// settings given on git's command line (before the step's arguments, where nothing
// in the environment or any configuration file outranks them; never a secret), the
// environment additions (the credential header) and the secrets to blank out of
// any message.
struct GitRun {
  std::string git = "git";
  std::optional<std::filesystem::path> cwd;
  std::chrono::milliseconds limit{std::chrono::seconds(90)};
  std::vector<std::pair<std::string, std::string>> config;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> secrets;
};

// A git step that exited with an error: "git {args} failed: {stderr}". `complaint`
// is git's standard error alone (redacted), for callers that read what git said
// without the argument list, which quotes the URL.
class GitFailed : public Error {
 public:
  GitFailed(std::string message, std::string complaint)
      : Error(std::move(message)), complaint_(std::move(complaint)) {}
  const std::string& complaint() const { return complaint_; }

 private:
  std::string complaint_;
};

// Runs git with `run.config` as `-c` settings, then `args`, standard input closed, no
// terminal prompt, LFS smudging off and every trace variable removed. Throws "spawn
// git" over the OS error, "git {args} timed out after {N}s" (the child killed) or
// GitFailed; all texts redacted, and quoting `args` alone.
void run_git(const std::vector<std::string>& args, const GitRun& run);

// `text` with the user information of every URL in it replaced by "***".
std::string redact_credentials(std::string_view text);

// "[pP][nN][gG]" for "png": each ASCII letter as a class of its two cases.
std::string case_insensitive_glob(std::string_view ext);
// "/*", then "!*.{glob}" for every excluded media extension, in table order.
std::vector<std::string> sparse_exclusions();

// The clone directory cannot be emptied for another attempt, or its path no longer
// names the directory that was made: no attempt can succeed after it, so the clone
// ends at once instead of retrying.
class CloneDirUnusable : public Error {
 public:
  using Error::Error;
};

// Empties the clone directory for the next attempt. The directory stays: its path
// is never made again, so nobody can put a link or a directory of their own there.
// Throws CloneDirUnusable ("clear the previous clone attempt") when the path no
// longer names the directory that was made, or its contents cannot be removed.
void reset_clone_dir(const CloneDir& dir);

// A URL's user information split off: the URL without it, the user and the secret
// (after the first ":", or the whole user information when it has no ":" and is at
// least 20 bytes). None when there is nothing to remove.
struct StrippedUrl {
  std::string clean;
  std::string user;
  std::string secret;
};
std::optional<StrippedUrl> strip_url_credentials(std::string_view url);

// Reads every regular file under `clone_dir`/.git except the object store and fails
// with "the clone credential is still on disk in {path} after scrubbing" when one
// holds any of `secrets`.
void verify_scrubbed(const std::filesystem::path& clone_dir,
                     const std::vector<std::string>& secrets);

}  // namespace zentrivo::repo
