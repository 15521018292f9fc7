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

#include "platform/platform.hpp"

namespace zentrivo::test {

struct BinaryRun {
  int status = -1;  // the exit status; -1 when killed by a signal or timed out
  std::string out;
  std::string err;
};

struct BinaryOptions {
  // The child's whole environment besides PATH.
  std::vector<std::pair<std::string, std::string>> env;
  // Working directory; nullopt: a fresh empty temporary directory.
  std::optional<std::filesystem::path> cwd;
  // Standard input; nullopt: closed at once.
  std::optional<std::string> stdin_data;
};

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
  // `env -i` starts from an empty environment, so the developer's shell (tokens,
  // NO_COLOR, settings) cannot leak into an assertion.
  std::vector<std::string> argv{"env", "-i", "PATH=" + platform::get_env("PATH").value_or("")};
  for (const auto& [name, value] : options.env) argv.push_back(name + "=" + value);
  argv.push_back(ZENTRIVO_BIN);
  argv.insert(argv.end(), args.begin(), args.end());

  platform::ProcessOptions process;
  process.cwd = cwd;
  process.stdin_data = options.stdin_data;
  process.timeout = std::chrono::seconds(60);
  auto result = platform::run_process(argv, process);
  return {result.timed_out ? -1 : result.exit_code, std::move(result.out), std::move(result.err)};
}

}  // namespace zentrivo::test
