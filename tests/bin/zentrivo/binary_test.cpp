// End-to-end: the real binary in a scrubbed environment and a fresh directory.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/version.hpp"
#include "platform/files.hpp"
#include "support/git_repo.hpp"
#include "support/peak_memory.hpp"
#include "support/run_binary.hpp"
#include "test_paths.hpp"

namespace zentrivo::test {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

const fs::path kTestdata = ZENTRIVO_TESTDATA;

size_t count_lines_with(const std::string& text, const std::string& part) {
  size_t n = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) n += line.find(part) != std::string::npos;
  return n;
}

BinaryOptions options(std::vector<std::pair<std::string, std::string>> env,
                      std::optional<fs::path> cwd = std::nullopt) {
  BinaryOptions o;
  o.env = std::move(env);
  o.cwd = std::move(cwd);
  return o;
}

TEST(CliBinary, HelpPagesMatchTheirGoldenFiles) {
  const std::vector<std::string> commands = {
      "",          "review-local", "review-pr",        "review-file",
      "get-rules", "get-findings", "resolve-findings", "explain-finding",
      "mcp",       "schema"};
  for (const auto& command : commands) {
    for (const auto& [flag, kind] : {std::pair{"-h", "short"}, std::pair{"--help", "long"}}) {
      std::vector<std::string> args;
      if (!command.empty()) args.push_back(command);
      args.push_back(flag);
      SCOPED_TRACE(command + " " + flag);
      auto run = run_zentrivo(args);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      std::string name = command.empty() ? "zentrivo" : command;
      EXPECT_EQ(run.out, read_file(kTestdata / "cli/help" / (name + "." + kind + ".txt")));
    }
  }
}

TEST(CliBinary, VersionAndUsageErrors) {
  for (const std::string flag : {"-V", "--version"}) {
    auto run = run_zentrivo({flag});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "zentrivo " + std::string(kVersion) + "\n");
    EXPECT_EQ(run.err, "");
  }
  // Refusals come from the parser before anything else runs: no log line, no output.
  auto refused = run_zentrivo({"review-pr", "--provider", "p", "--repo", "r", "--pr", "-1"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "error: a value is required for '--pr <PR>' but none was supplied (write --pr=VALUE "
            "for a value that starts with '-')\n\n"
            "Usage: zentrivo review-pr [OPTIONS] --provider <PROVIDER> --repo <REPO> --pr <PR>\n\n"
            "For more information, try '--help'.\n");
  auto unknown = run_zentrivo({"--nope"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(unknown.err.starts_with("error: unexpected argument '--nope' found\n"));
}

#ifdef ZENTRIVO_LEAN_STARTUP
// Start-up maps only what a run uses: the network, digest and Unicode libraries load
// (or are linked in) for the runs that call them, and the C++ runtime, the formatter
// and the logger are part of the program, so the loader has only the C library to
// bind.
TEST(CliBinary, VersionLoadsOnlyTheLibrariesItUses) {
  auto run = run_zentrivo({"--version"}, options({{"LD_DEBUG", "libs"}}));
  EXPECT_EQ(run.status, 0);
  ASSERT_NE(run.err.find("find library="), std::string::npos) << "no loader trace";
  for (const char* lib : {"libcurl", "libgit2", "libicu", "libcrypto", "libssl", "libre2",
                          "libtomlplusplus", "libstdc++", "libgcc_s", "libfmt", "libspdlog"}) {
    SCOPED_TRACE(lib);
    EXPECT_EQ(run.err.find(std::string("find library=") + lib), std::string::npos);
  }
}
#endif

TEST(CliBinary, SettingsDocumentationNeedsNoEnvironment) {
  auto json = run_zentrivo({"--config-json"});
  EXPECT_EQ(json.status, 0);
  // The golden file holds the document and the one line break printed after it.
  EXPECT_TRUE(json.out == read_file(kTestdata / "config/config.json"));
  EXPECT_TRUE(json.out.ends_with("}\n"));
  EXPECT_EQ(json.err, "");

  auto docs = run_zentrivo({"--config-docs"});
  EXPECT_EQ(docs.status, 0);
  EXPECT_TRUE(docs.out == read_file(kTestdata / "config/config-docs.md"));

  // --config-json wins over everything; --config-docs over --schema and the rest.
  EXPECT_TRUE(run_zentrivo({"--schema", "--config-docs", "--config-json", "--json"}).out ==
              json.out);
  EXPECT_TRUE(run_zentrivo({"--schema", "--config-docs", "--local", "--pr", "1"}).out == docs.out);
  // Before a subcommand they still answer, and the subcommand does not run.
  auto before_subcommand = run_zentrivo({"--config-json", "get-rules"});
  EXPECT_EQ(before_subcommand.status, 0) << before_subcommand.err;
  EXPECT_TRUE(before_subcommand.out == json.out);
}

// The flat surface logs its mode line, then refuses an incomplete request: an
// error with exit status 1 printed as "Error: ...".
TEST(CliBinary, FlatRefusalsLogTheModeAndExitWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string mode;
    std::string error;
  } cases[] = {
      {{},
       "mode=pr LIVE (will post to the PR)",
       "PR mode needs --provider, --repo and --pr; for a diff with no PR use --local (see "
       "--help)"},
      {{"--dry-run"}, "mode=pr dry-run (nothing will be posted)", "PR mode needs --provider"},
      {{"--intent", "fix it"},
       "mode=pr LIVE",
       "--intent/--intent-file describe a local change — a PR's intent is its description, "
       "which the reviewer already reads (PR_BODY)"},
      {{"--local", "--dry-run", "--pr", "5"},
       "mode=local (local review — nowhere to post)",
       "--local reviews a diff, not a PR — drop --provider/--repo/--pr (or drop --local to "
       "review the PR)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto run = run_zentrivo(c.args, options({{"NO_COLOR", "1"}}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    auto newline = run.err.find('\n');
    ASSERT_NE(newline, std::string::npos) << run.err;
    std::string log_line = run.err.substr(0, newline);
    EXPECT_NE(log_line.find(" INFO zentrivo " + std::string(kVersion) + ": " + c.mode),
              std::string::npos)
        << log_line;
    EXPECT_TRUE(run.err.substr(newline + 1).starts_with("Error: " + c.error)) << run.err;
  }
}

TEST(CliBinary, LogLinesAreColouredUnlessNoColorIsNonEmpty) {
  struct Case {
    std::optional<std::string> no_color;
    bool coloured;
  } cases[] = {{std::nullopt, true}, {"", true}, {"1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.no_color.value_or("(unset)"));
    std::vector<std::pair<std::string, std::string>> env;
    if (c.no_color) env.emplace_back("NO_COLOR", *c.no_color);
    auto run = run_zentrivo({"--dry-run"}, options(env));
    std::string log_line = run.err.substr(0, run.err.find('\n'));
    EXPECT_EQ(log_line.find('\x1b') != std::string::npos, c.coloured) << log_line;
    // UTC timestamp first, then the level and the message.
    if (!c.coloured) {
      EXPECT_TRUE(log_line.size() > 28 && log_line[4] == '-' && log_line[26] == 'Z') << log_line;
    }
  }
}

TEST(CliBinary, DotEnvIsFoundUpwardAndSetVariablesWin) {
  platform::TempDir root("zentrivo-dotenv");
  fs::create_directories(root.path() / "a/b");
  // NO_COLOR is the setting the binary shows without any operation: a plain log
  // line means the file's value reached the process.
  write_file(root.path() / ".env", "# settings\nexport NO_COLOR=1\n");
  auto loaded = run_zentrivo({"--dry-run"}, options({}, root.path() / "a/b"));
  EXPECT_EQ(loaded.err.find('\x1b'), std::string::npos) << loaded.err;

  // Already set (even empty) wins over the file: colour stays on.
  auto shell_wins = run_zentrivo({"--dry-run"}, options({{"NO_COLOR", ""}}, root.path() / "a/b"));
  EXPECT_NE(shell_wins.err.find('\x1b'), std::string::npos) << shell_wins.err;

  // A malformed file is not loaded, as a whole, and one warning names the file and
  // the line at fault.
  write_file(root.path() / ".env", "NO_COLOR=1\nthis line is not a setting\n");
  auto malformed = run_zentrivo({"--dry-run"}, options({}, root.path() / "a"));
  EXPECT_EQ(malformed.status, 1);
  EXPECT_NE(malformed.err.find('\x1b'), std::string::npos) << malformed.err;
  EXPECT_NE(malformed.err.find(".env: line 2 cannot be read (expected a NAME=value setting); "
                               "none of its settings apply\n"),
            std::string::npos)
      << malformed.err;
  EXPECT_EQ(count_lines_with(malformed.err, "not loading"), 1u);

  // The nearest file wins over one further up.
  write_file(root.path() / ".env", "NO_COLOR=1\n");
  write_file(root.path() / "a/.env", "NO_COLOR=\n");
  auto nearest = run_zentrivo({"--dry-run"}, options({}, root.path() / "a/b"));
  EXPECT_NE(nearest.err.find('\x1b'), std::string::npos) << nearest.err;
}

// A generated `.env` of 100,000 distinct settings loads whole, within the memory
// bound: the last line shows that the file reached the process, and a variable
// already set still wins over it. (Its time, which setting them one by one made
// 44 s of processor time, is measured beside a tenth of the file by
// bench/dotenv_pair.sh, not asserted here.)
TEST(CliBinary, ALargeDotEnvLoadsWhole) {
  platform::TempDir root("zentrivo-dotenv");
  std::string content;
  for (int i = 0; i < 100'000; ++i) content += fmt::format("ZENTRIVO_GEN_{:06}=value {}\n", i, i);
  content += "NO_COLOR=1\n";
  write_file(root.path() / ".env", content);
#ifndef _WIN32
  // The children's peak, as the other bounded runs read it: under 600 MB, which a
  // sanitizer build's own overhead (its shadow memory and quarantine) stays within.
  const uint64_t bound = uint64_t{600} << 20;
  bool measurable = test::children_peak_bytes() < bound;
#endif
  for (const bool already_set : {false, true}) {
    SCOPED_TRACE(already_set ? "NO_COLOR already set" : "NO_COLOR from the file");
    std::vector<std::pair<std::string, std::string>> env;
    if (already_set) env.emplace_back("NO_COLOR", "");
#ifndef _WIN32
    measurable = test::child_peak_measurable(bound) && measurable;
#endif
    auto run = run_zentrivo({"--dry-run"}, options(std::move(env), root.path()));
    EXPECT_EQ(run.err.find('\x1b') != std::string::npos, already_set) << run.err;
    EXPECT_EQ(run.err.find("not loading"), std::string::npos) << run.err;
  }
#ifndef _WIN32
  if (measurable) {
    EXPECT_LT(test::children_peak_bytes(), bound)
        << "peak " << (test::children_peak_bytes() >> 20) << " MiB";
  }
#endif
}

// A `.env` that is no file (a directory, a FIFO, a device) is not read, and says
// so; the search goes on upward as for a missing one.
TEST(CliBinary, ADotEnvThatIsNoFileIsSkippedWithAWarning) {
  platform::TempDir root("zentrivo-dotenv");
  write_file(root.path() / ".env", "NO_COLOR=1\n");
  const fs::path nearer = root.path() / "a";
  fs::create_directories(nearer);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* why;
  };
  std::vector<Case> cases = {
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, "it is a directory"},
  };
#ifndef _WIN32
  cases.push_back({"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                   "it is a FIFO"});
  cases.push_back({"a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
                   "it is a device"});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::remove_tree(nearer / ".env");
    c.make(nearer / ".env");
    auto run = run_zentrivo({"--dry-run"}, options({}, nearer));
    EXPECT_NE(run.err.find("not loading " + (nearer / ".env").string() + ": " + c.why + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(count_lines_with(run.err, "not loading"), 1u);
    // The file further up loaded.
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
  }
}

// A `.env` committed to the repository the program runs in is repository content:
// it may not set endpoints, keys or paths. One that git does not track still loads.
TEST(CliBinary, ADotEnvThatGitTracksIsNotLoaded) {
  GitRepo repo;
  repo.write("README", "r\n");
  repo.write("sub/.env", "NO_COLOR=1\n");
  repo.commit_all("first");
  fs::create_directories(repo.path() / "sub/deeper");

  auto tracked = run_zentrivo({"--dry-run"}, options({}, repo.path() / "sub/deeper"));
  EXPECT_NE(tracked.err.find('\x1b'), std::string::npos) << tracked.err;
  EXPECT_NE(tracked.err.find(".env: git tracks it, and a repository's review settings belong "
                             "in .vexil.toml\n"),
            std::string::npos)
      << tracked.err;
  EXPECT_EQ(count_lines_with(tracked.err, "not loading"), 1u);

  repo.git({"rm", "-q", "--cached", "sub/.env"});
  auto untracked = run_zentrivo({"--dry-run"}, options({}, repo.path() / "sub/deeper"));
  EXPECT_EQ(untracked.err.find('\x1b'), std::string::npos) << untracked.err;
  EXPECT_EQ(untracked.err.find("not loading"), std::string::npos) << untracked.err;
}

}  // namespace
}  // namespace zentrivo::test
