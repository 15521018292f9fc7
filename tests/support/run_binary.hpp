// Test helper: runs the built `zentrivo` as a separate process with a scrubbed
// environment (only PATH plus what the test passes) in a fresh temporary
// directory unless told otherwise, and returns its status and both outputs.
// End-to-end tests of the command line use it; so can any later subcommand test.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "platform/utf16.hpp"
#include "support/hang_guard.hpp"
#include "test_paths.hpp"

#ifdef _WIN32
#include <windows.h>

#include <cctype>
#include <cwchar>
#endif

namespace zentrivo::test {

struct BinaryRun {
  int status = -1;  // the exit status; -1 when killed by a signal or timed out
  std::string out;
  std::string err;
  int signal = 0;  // the signal that ended it (POSIX), else 0
};

struct BinaryOptions {
  // The child's whole environment besides PATH.
  std::vector<std::pair<std::string, std::string>> env;
  // Working directory; nullopt: a fresh empty temporary directory.
  std::optional<std::filesystem::path> cwd;
  // Standard input; nullopt: closed at once.
  std::optional<std::string> stdin_data;
  // POSIX only: a `sh -c` script that runs the binary as "$0" "$@", for what only a
  // shell sets up (standard output sent to /dev/full, say).
  std::optional<std::string> posix_shell;
};

#ifdef _WIN32
inline std::vector<std::string> windows_scrubbed_names() {
  std::vector<std::string> names;
  wchar_t* env = ::GetEnvironmentStringsW();
  for (const wchar_t* e = env; e && *e; e += wcslen(e) + 1) {
    std::wstring_view kv(e);
    std::string name = platform::narrow(kv.substr(0, kv.find(L'=', 1)));
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool keep = upper.starts_with("=") || upper.starts_with("WINE");
    for (const char* k : {"PATH", "SYSTEMROOT", "WINDIR", "SYSTEMDRIVE", "TEMP", "TMP"})
      keep |= upper == k;
    if (!keep) names.push_back(name);
  }
  if (env) ::FreeEnvironmentStringsW(env);
  return names;
}
#endif

inline BinaryRun run_zentrivo(const std::vector<std::string>& args,
                              const BinaryOptions& options = {}) {
  std::optional<platform::TempDir> scratch;
  std::filesystem::path cwd;
  if (options.cwd) {
    cwd = *options.cwd;
  } else {
    scratch.emplace("zentrivo-cli-test");
    cwd = scratch->path();
  }
  platform::ProcessOptions process;
#ifdef _WIN32
  // No `env` program: every variable is unset but PATH and what Windows and wine
  // need to start a process at all.
  std::vector<std::string> argv{ZENTRIVO_BIN};
  process.env_unset = windows_scrubbed_names();
  process.env_set = options.env;
#else
  // `env -i` starts from an empty environment, so the developer's shell (tokens,
  // NO_COLOR, settings) cannot leak into an assertion.
  std::vector<std::string> argv{"env", "-i", "PATH=" + platform::get_env("PATH").value_or("")};
  // The sanitizer build's settings (where reports go) reach the instrumented child.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (auto value = platform::get_env(name)) argv.push_back(std::string(name) + "=" + *value);
  for (const auto& [name, value] : options.env) argv.push_back(name + "=" + value);
  if (options.posix_shell) argv.insert(argv.end(), {"sh", "-c", *options.posix_shell});
  argv.push_back(ZENTRIVO_BIN);
#endif
  argv.insert(argv.end(), args.begin(), args.end());

  process.cwd = cwd;
  process.stdin_data = options.stdin_data;
  // A guard against a hang only: a run of the sanitizer build or under wine, beside
  // other work, takes what it takes.
  process.timeout = kHangBound;
  auto result = platform::run_process(argv, process);
  return {result.timed_out ? -1 : result.exit_code, std::move(result.out), std::move(result.err),
          result.timed_out ? 0 : result.signal};
}

}  // namespace zentrivo::test
