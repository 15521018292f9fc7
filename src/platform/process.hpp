// Child processes, started without a shell, fed their input, their output captured
// and their time limited. Callers: the git runners (review/git, repo/clone) and the
// tests' helpers that run git and the built program; bin/output names its
// temporary files with this process's id.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace zentrivo::platform {

// Every member has an initialiser so callers can name just the options they set
// ({.timeout = ...}) without tripping -Wmissing-field-initializers.
struct ProcessOptions {
  std::optional<std::filesystem::path> cwd{};
  // Bytes written to the child's standard input, then closed; nullopt: the child's
  // standard input is closed at once (reads see end of input).
  std::optional<std::string> stdin_data{};
  // Killed when it runs longer; nullopt: no limit.
  std::optional<std::chrono::milliseconds> timeout{};
  std::vector<std::pair<std::string, std::string>> env_set{};
  std::vector<std::string> env_unset{};
  // Standard error is discarded instead of captured.
  bool discard_stderr = false;
  // Standard output is discarded instead of captured.
  bool discard_stdout = false;
  // The child leads a process group of its own, and the time limit kills the whole
  // group: a program that starts helpers (git's transport and pack programs) leaves
  // none of them running after the limit.
  bool own_process_group = false;
};

struct ProcessResult {
  int exit_code = -1;  // the exit status when the child exited normally, else -1
  int signal = 0;      // the terminating signal (POSIX), else 0
  bool timed_out = false;
  std::string out;
  std::string err;
  bool success() const { return exit_code == 0 && !timed_out; }
};

// No program of that name on PATH, or no file at the path given: what a caller may
// take for the program not being installed. Any other failure to start it (the
// program is there, but the system could not run it) is a plain Error.
class ProgramNotFound : public Error {
 public:
  using Error::Error;
};

// Runs `argv` (argv[0] searched on PATH) without a shell. Throws ProgramNotFound or
// zentrivo::Error when the program cannot be started at all.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& opts = {});

uint32_t process_id();

#ifdef _WIN32
// One argument quoted so that CommandLineToArgvW and the C runtime give it back.
std::wstring quote_windows_arg(std::wstring_view arg);
#endif

}  // namespace zentrivo::platform
