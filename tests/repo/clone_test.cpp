#include "repo/clone.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "repo/access.hpp"
#include "repo/grep.hpp"
#include "support/errors.hpp"
#include "support/git_host.hpp"
#include "support/git_repo.hpp"

namespace zentrivo::repo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::error_of;

constexpr const char* kToken = "ghp_0123456789abcdefSECRETTOKEN";

TEST(CloneText, RedactionAndCredentialStripping) {
  const std::pair<std::string, std::string> redactions[] = {
      {"https://x:tok@github.com/o/r.git", "https://***@github.com/o/r.git"},
      {"fatal: 'https://tok@h/r' and https://u:p@h2/x",
       "fatal: 'https://***@h/r' and https://***@h2/x"},
      {"https://github.com/o/r.git (mail a@b)", "https://github.com/o/r.git (mail a@b)"},
      {"no url here @ all", "no url here @ all"},
      {"https://", "https://"},
  };
  for (const auto& [in, out] : redactions) EXPECT_EQ(redact_credentials(in), out) << in;

  auto s = strip_url_credentials("https://x-access-token:tok@github.com/o/r.git");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->clean, "https://github.com/o/r.git");
  EXPECT_EQ(s->user, "x-access-token");
  EXPECT_EQ(s->secret, "tok");
  auto bare = strip_url_credentials("https://abcdefghijklmnopqrst@h/r.git");  // 20 bytes
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->secret, "abcdefghijklmnopqrst");
  EXPECT_FALSE(strip_url_credentials("https://abcdefghijklmnopqrs@h/r.git"));  // a short name
  EXPECT_FALSE(strip_url_credentials("https://github.com/o/r.git"));
  EXPECT_FALSE(strip_url_credentials("https://user:@h/r.git"));
  EXPECT_FALSE(strip_url_credentials("/local/path"));
}

TEST(CloneText, SparsePatterns) {
  EXPECT_EQ(case_insensitive_glob("png"), "[pP][nN][gG]");
  EXPECT_EQ(case_insensitive_glob("7z"), "7[zZ]");
  EXPECT_EQ(case_insensitive_glob("woff2"), "[wW][oO][fF][fF]2");
  auto p = sparse_exclusions();
  ASSERT_EQ(p.size(), 46u);
  EXPECT_EQ(p[0], "/*");
  EXPECT_EQ(p[1], "!*.[pP][nN][gG]");
  EXPECT_EQ(p[45], "!*.[eE][oO][tT]");
}

// A repository with two commits, a picture and a source file, published on the
// stand-in host as github.com/o/r.
class CloneTest : public ::testing::Test {
 protected:
  CloneTest()
      : tmp_("zentrivo-clone-tmp"),
        env_({{"TMPDIR", tmp_.path().string()},
              {"TMP", tmp_.path().string()},
              {"TEMP", tmp_.path().string()}}) {
    src.write("src/lib.rs", "fn old() {}\n");
    src.commit_all("first");
    first = trim(src.git({"rev-parse", "HEAD"}));
    src.write("src/lib.rs", "fn new() {}\n");
    src.write("assets/logo.PNG", "not really a picture");
    src.commit_all("second");
    host.publish(src, "github.com", "o/r");
  }
  static std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  // Clone directories left under the private temporary directory.
  size_t leftovers() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(tmp_.path()))
      n += e.path().filename().string().starts_with("zentrivo-clone") ? 1 : 0;
    return n;
  }
  // A git that logs its arguments and environment and runs `script` before real git;
  // the script finds the step's subcommand, after the settings, in $step.
  std::string wrapper(const std::string& script) {
    auto path = host.path() / "git-wrapper";
    log_path = host.path() / "git.log";
    std::ofstream(path)
        << "#!/bin/sh\n"
        << "echo \"ARGS $*\" >> '" << log_path.string() << "'\n"
        << "env | grep '^GIT_' >> '" << log_path.string() << "'\n"
        << "subcommand() { while [ \"$1\" = -c ]; do shift 2; done; echo \"$1\"; }\n"
        << "step=$(subcommand \"$@\")\n"
        << script << "\nexec git \"$@\"\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  std::string git_log() const {
    std::ifstream in(log_path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  CloneTarget target() const {
    return {"https://github.com/o/r.git", CloneCredential{"x-access-token", kToken}};
  }

  platform::TempDir tmp_;
  test::EnvOverride env_;
  test::GitHost host;
  test::GitRepo src;
  std::string first;
  fs::path log_path;
};

TEST_F(CloneTest, SparseCloneAtTheHeadWithTheCredentialNowhere) {
  CloneOptions opts;
  opts.git = wrapper("");
  fs::path where;
  {
    auto dir = clone(target(), first, opts);
    where = dir->path();
    EXPECT_TRUE(fs::exists(where / "src/lib.rs"));
    std::ifstream in(where / "src/lib.rs");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "fn old() {}");                       // the requested revision
    EXPECT_FALSE(fs::exists(where / "assets/logo.PNG"));  // media left out
    auto r = platform::run_process({"git", "config", "remote.origin.url"}, {.cwd = where});
    EXPECT_EQ(trim(r.out), "https://github.com/o/r.git");
  }
  EXPECT_FALSE(fs::exists(where));
  const std::string log = git_log();
  EXPECT_NE(
      log.find("ARGS -c submodule.recurse=false clone --template= --depth 1 --filter=blob:none "
               "--no-checkout --quiet "
               "https://github.com/o/r.git"),
      std::string::npos);
  EXPECT_NE(
      log.find("ARGS -c submodule.recurse=false fetch --depth 1 --quiet --end-of-options origin " +
               first),
      std::string::npos);
  // The settings that keep the clone contained come on the command line, where nothing
  // outranks them; the credential went only through the environment, scoped to the host.
  EXPECT_NE(log.find("GIT_CONFIG_COUNT=1\n"), std::string::npos);
  EXPECT_NE(log.find("GIT_CONFIG_KEY_0=http.https://github.com/.extraHeader"), std::string::npos);
  EXPECT_NE(log.find("GIT_CONFIG_VALUE_0=Authorization: Basic "), std::string::npos);
  for (auto pos = log.find("ARGS"); pos != std::string::npos; pos = log.find("ARGS", pos + 1)) {
    std::string args = log.substr(pos, log.find('\n', pos) - pos);
    EXPECT_EQ(args.find(kToken), std::string::npos) << args;
  }
  EXPECT_NE(log.find("GIT_TERMINAL_PROMPT=0"), std::string::npos);
  EXPECT_NE(log.find("GIT_LFS_SKIP_SMUDGE=1"), std::string::npos);
}

TEST_F(CloneTest, TokenInTheUrlIsMovedOffTheCommandLineAndTracingIsOff) {
  test::EnvOverride trace({{"GIT_TRACE", "1"}, {"GIT_CURL_VERBOSE", "1"}});
  CloneOptions opts;
  opts.git = wrapper("");
  auto dir = clone({std::string("https://x-access-token:") + kToken + "@github.com/o/r.git", {}},
                   std::nullopt, opts);
  const std::string log = git_log();
  EXPECT_EQ(
      log.find(" clone --template= --depth 1 --filter=blob:none --no-checkout --quiet https://x"),
      std::string::npos);
  EXPECT_EQ(log.find("GIT_TRACE=1"), std::string::npos);
  EXPECT_EQ(log.find("GIT_CURL_VERBOSE"), std::string::npos);
  EXPECT_NE(
      log.find("ARGS -c submodule.recurse=false remote set-url origin https://github.com/o/r.git"),
      std::string::npos);
}

// A head that cannot be checked out leaves the default branch's tip, and the log
// says so: the review speaks of the pull request while the tools read that tip.
TEST_F(CloneTest, UnknownOrMalformedRevisionKeepsTheTipAndSaysSo) {
  const std::string unknown(40, 'a');
  const struct {
    std::string rev, line, warning;
  } cases[] = {
      {first, "fn old() {}", ""},
      {unknown, "fn new() {}",
       "WARN could not check out the pull request's head " + unknown + " (git [\"fetch\""},
      {"--upload-pack=touch x", "fn new() {}",
       "WARN the pull request's head --upload-pack=touch x is not a commit id; the repository "
       "tools read the default branch instead"},
      {"HEAD~1", "fn new() {}",
       "WARN the pull request's head HEAD~1 is not a commit id; the repository tools read the "
       "default branch instead"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rev);
    platform::log::Capture cap;
    auto dir = clone(target(), c.rev, {});
    std::ifstream in(dir->path() / "src/lib.rs");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, c.line);
    const auto lines = cap.lines();
    if (c.warning.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front();
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(c.warning)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("; the repository tools read the default branch instead"))
        << lines[0];
  }
}

TEST_F(CloneTest, SparseCheckoutUnknownFallsBackToAPlainClone) {
  CloneOptions opts;
  opts.git = wrapper(
      "if [ \"$step\" = sparse-checkout ]; then echo \"git: 'sparse-checkout' is not a git "
      "command. "
      "See 'git --help'.\" >&2; exit 1; fi");
  platform::log::Capture cap;
  auto dir = clone(target(), std::nullopt, opts);
  EXPECT_TRUE(fs::exists(dir->path() / "assets/logo.PNG"));  // a full checkout
  EXPECT_EQ(cap.lines(),
            std::vector<std::string>{
                "INFO partial clone unavailable — falling back to a full shallow clone"});
  EXPECT_NE(git_log().find("ARGS -c submodule.recurse=false clone --template= --depth 1 --quiet "
                           "https://github.com/o/r.git"),
            std::string::npos);
}

// The fallback empties the directory before the plain clone; when the directory was
// swapped meanwhile, that refusal ends the clone at once, with no further attempt.
TEST_F(CloneTest, ASwappedDirectoryRefusedInTheFallbackEndsTheClone) {
  CloneOptions opts;
  opts.pause_unit = 1ms;
  const fs::path moved = host.path() / "moved-aside";
  opts.git = wrapper("if [ \"$step\" = sparse-checkout ]; then mv \"$PWD\" '" + moved.string() +
                     "'; mkdir \"$PWD\"; echo \"git: 'sparse-checkout' is not a git command.\" "
                     ">&2; exit 1; fi");
  platform::log::Capture cap;
  std::string err;
  try {
    clone(target(), std::nullopt, opts);
  } catch (const CloneDirUnusable& e) {
    err = e.full();
  }
  EXPECT_TRUE(err.starts_with("clear the previous clone attempt: ")) << err;
  EXPECT_TRUE(err.ends_with(" is no longer the directory made for the clone")) << err;
  EXPECT_EQ(cap.lines(),
            std::vector<std::string>{
                "INFO partial clone unavailable — falling back to a full shallow clone"});
  EXPECT_EQ(git_log().find(" clone --template= --depth 1 --quiet"), std::string::npos);
  EXPECT_TRUE(fs::exists(moved / ".git"));  // what was moved aside is left alone
}

// The fallback phrases are git's words: a repository named after one of them that
// fails for another reason is retried as a partial clone, not cloned plainly.
TEST_F(CloneTest, FallbackPhrasesInTheUrlAreNotGitsComplaint) {
  for (const char* name : {"unsupported-tools", "filter-server", "unrecognized", "not-supported"}) {
    SCOPED_TRACE(name);
    CloneOptions opts;
    opts.git = wrapper("");
    opts.attempts = 1;
    platform::log::Capture cap;
    const std::string url = std::string("https://github.com/o/") + name + ".git";
    EXPECT_TRUE(error_of([&] {
                  clone({url, CloneCredential{"x-access-token", kToken}}, std::nullopt, opts);
                }).starts_with("git clone failed after 1 attempts: "));
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("WARN git clone attempt 1/1 failed: ")) << lines[0];
    EXPECT_EQ(git_log().find(" clone --template= --depth 1 --quiet"), std::string::npos);
    fs::remove(log_path);
  }
}

TEST_F(CloneTest, ThreeFailuresLeaveNothingBehind) {
  CloneOptions opts;
  opts.pause_unit = 1ms;
  platform::log::Capture cap;
  std::string err = error_of([&] {
    clone({"https://github.com/o/missing.git", CloneCredential{"x-access-token", kToken}},
          std::nullopt, opts);
  });
  EXPECT_TRUE(err.starts_with(
      "git clone failed after 3 attempts: git [\"clone\", \"--template=\", \"--depth\", "
      "\"1\", \"--filter=blob:none\""))
      << err;
  EXPECT_EQ(err.find(kToken), std::string::npos);
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[2].starts_with("WARN git clone attempt 3/3 failed: git [")) << lines[2];
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(CloneTest, ASlowStepIsKilledAndRetried) {
  CloneOptions opts;
  opts.git = wrapper("if [ \"$step\" = clone ]; then sleep 30; fi");
  opts.attempt_budget = 1500ms;
  opts.attempts = 2;
  opts.pause_unit = 1ms;
  platform::log::Capture cap;
  std::string err = error_of([&] {
    clone({std::string("https://u:") + kToken + "@github.com/o/r.git", {}}, std::nullopt, opts);
  });
  EXPECT_TRUE(err.starts_with(
      "git clone failed after 2 attempts: git [\"clone\", \"--template=\", \"--depth\", "
      "\"1\", \"--filter=blob:none\""))
      << err;
  EXPECT_TRUE(err.ends_with("timed out after 1s")) << err;
  EXPECT_EQ(err.find(kToken), std::string::npos);
  // Still partial on the second attempt: a timeout is not a missing feature.
  EXPECT_EQ(git_log().find(" clone --template= --depth 1 --quiet"), std::string::npos);
  EXPECT_EQ(leftovers(), 0u);
}

// A repository can hold a link to anywhere, here to a directory beside the clone's
// own: the clone's search does not reach through it, its removal leaves the
// directory whole, and nothing of the clone stays in the temporary directory (git's
// read-only pack files included).
TEST_F(CloneTest, ALinkToADirectoryOutsideReachesNothingThere) {
  const fs::path victim = tmp_.path() / "victim";
  fs::create_directories(victim / "inner");
  std::ofstream(victim / "inner" / "keep.txt") << "kept outside the clone\n";
  // The link goes in through git's index, so no system has to make one here.
  src.write("link-target", "../victim");
  const std::string blob = trim(src.git({"hash-object", "-w", "link-target"}));
  fs::remove(src.path() / "link-target");
  src.git({"update-index", "--add", "--cacheinfo", "120000," + blob + ",!victim"});
  src.git({"commit", "-q", "-m", "link"});
  host.publish(src, "github.com", "o/linked");
  {
    auto dir = clone({"https://github.com/o/linked.git", CloneCredential{"x-access-token", kToken}},
                     std::nullopt, {});
    ASSERT_TRUE(fs::exists(dir->path() / "src/lib.rs"));
    EXPECT_EQ(grep(dir->path(), "kept outside", 50, 0).lines, std::vector<std::string>{});
  }
  EXPECT_TRUE(fs::exists(victim / "inner" / "keep.txt"));
  EXPECT_EQ(leftovers(), 0u);
}

// `git -c …` upstream of the program (an alias that starts it, a hook, a CI step)
// exports GIT_CONFIG_PARAMETERS, which git reads after any configuration passed in
// the environment. Here it asks for real links: links to a file outside the clone, to
// a file beside it in the temporary directory and to a directory there. The tools
// read none of them, the removal leaves them whole and nothing stays behind.
TEST_F(CloneTest, LinksStayContainedWhateverTheEnvironmentAsksOfGit) {
  const fs::path outside = host.path() / "outside.txt", sibling = tmp_.path() / "sibling.txt",
                 victim = tmp_.path() / "victim";
  fs::create_directories(victim);
  const std::vector<std::pair<fs::path, std::string>> kept = {
      {outside, "secret outside the clone\n"},
      {sibling, "secret beside the clone\n"},
      {victim / "keep.txt", "secret in a directory beside the clone\n"}};
  for (const auto& [file, text] : kept) std::ofstream(file, std::ios::binary) << text;
  // The links go in through git's index, so no system has to make one here.
  const std::pair<std::string, std::string> links[] = {{"abs-link", test::git_side_path(outside)},
                                                       {"sibling-link", "../sibling.txt"},
                                                       {"dir-link", "../victim"}};
  for (const auto& [name, target] : links) {
    src.write("link-target", target);
    const std::string blob = trim(src.git({"hash-object", "-w", "link-target"}));
    src.git({"update-index", "--add", "--cacheinfo", "120000," + blob + "," + name});
  }
  fs::remove(src.path() / "link-target");
  src.git({"commit", "-q", "-m", "links"});
  host.publish(src, "github.com", "o/linked");
  {
    const test::EnvOverride upstream(std::vector<std::pair<std::string, std::string>>{
        {"GIT_CONFIG_PARAMETERS", "'core.symlinks=true'"}});
    auto dir = clone({"https://github.com/o/linked.git", CloneCredential{"x-access-token", kToken}},
                     std::nullopt, {});
    ASSERT_TRUE(fs::exists(dir->path() / "src/lib.rs"));
    EXPECT_EQ(grep(dir->path(), "secret", 50, 0).lines, std::vector<std::string>{});
    for (const auto& [name, target] : links) {
      SCOPED_TRACE(name);
      std::string seen;  // a refusal reads nothing
      try {
        seen += read_file(dir->path(), name);
      } catch (const Error&) {
      }
      try {
        for (const auto& entry : list_dir(dir->path(), name)) seen += entry + "\n";
      } catch (const Error&) {
      }
      EXPECT_EQ(seen.find("secret"), std::string::npos) << seen;
      EXPECT_EQ(seen.find("keep.txt"), std::string::npos) << seen;
    }
  }
  for (const auto& [file, text] : kept) {
    std::string now;
    EXPECT_EQ(platform::read_regular_file(file, now).status, platform::FileRead::Ok)
        << platform::display_path(file);
    EXPECT_EQ(now, text);
  }
  EXPECT_EQ(leftovers(), 0u);
}

// A file whose path in the clone passes 260 characters, the Windows API's plain
// limit, is read, listed and searched like any other, and goes with the clone.
TEST_F(CloneTest, AFilePastMaxPathIsReadListedAndRemoved) {
  std::string deep;
  for (char c : std::string("abcde")) deep += (deep.empty() ? "" : "/") + std::string(45, c);
  src.write(deep + "/deep.txt", "deep down\n");
  src.commit_all("deep");
  host.publish(src, "github.com", "o/deep");
  {
    auto dir = clone({"https://github.com/o/deep.git", CloneCredential{"x-access-token", kToken}},
                     std::nullopt, {});
    ASSERT_GT(platform::path_to_utf8(dir->path()).size() + deep.size() + 9, 260u);
    EXPECT_EQ(read_file(dir->path(), deep + "/deep.txt"), "deep down\n");
    EXPECT_EQ(list_dir(dir->path(), deep), std::vector<std::string>{"deep.txt"});
    EXPECT_EQ(grep(dir->path(), "deep down", 50, 0).lines,
              std::vector<std::string>{deep + "/deep.txt:1: deep down"});
  }
  EXPECT_EQ(leftovers(), 0u);
}

// A submodule is never entered, whatever the environment asks of git: with recursion
// on and every submodule active, the checkout would look for the submodule's
// repository in the clone's .git and fail.
TEST_F(CloneTest, SubmodulesStayOutWhateverTheEnvironmentAsksOfGit) {
  src.write(".gitmodules", "[submodule \"sm\"]\n\tpath = sm\n\turl = https://github.com/o/r.git\n");
  src.git({"add", ".gitmodules"});
  src.git({"update-index", "--add", "--cacheinfo", "160000," + first + ",sm"});
  src.git({"commit", "-q", "-m", "submodule"});
  host.publish(src, "github.com", "o/with-submodule");
  const test::EnvOverride upstream(std::vector<std::pair<std::string, std::string>>{
      {"GIT_CONFIG_PARAMETERS", "'submodule.recurse=true' 'submodule.active=*'"}});
  CloneOptions opts;
  opts.attempts = 1;
  const std::string head = trim(src.git({"rev-parse", "HEAD"}));
  platform::log::Capture cap;
  std::unique_ptr<CloneDir> dir;
  EXPECT_EQ(error_of([&] {
              dir = clone({"https://github.com/o/with-submodule.git",
                           CloneCredential{"x-access-token", kToken}},
                          head, opts);
            }),
            "<no error>");
  EXPECT_EQ(cap.lines(), std::vector<std::string>{});
  ASSERT_TRUE(dir);
  EXPECT_TRUE(fs::exists(dir->path() / ".gitmodules"));
  EXPECT_TRUE(fs::is_directory(dir->path() / "sm"));
  EXPECT_TRUE(fs::is_empty(dir->path() / "sm"));
}

// Run from a git hook (which exports GIT_DIR, and for some GIT_INDEX_FILE) or with a
// repository named in the environment, the clone's steps still act on the clone
// alone: the caller's repository, its index and its work tree stay as they were.
TEST_F(CloneTest, ARepositoryNamedInTheEnvironmentIsLeftAlone) {
  test::GitRepo caller;
  caller.write("mine.txt", "the caller's work\n");
  caller.commit_all("caller");
  caller.write("mine.txt", "uncommitted\n");
  const auto state = [&] {
    return caller.git({"rev-parse", "HEAD"}) + caller.git({"status", "--porcelain"}) +
           caller.git({"count-objects"}) + caller.git({"config", "--local", "--list"});
  };
  const std::string before = state();
  const std::string git_dir = (caller.path() / ".git").string();
  std::unique_ptr<CloneDir> dir;
  {
    const test::EnvOverride hook(std::vector<std::pair<std::string, std::string>>{
        {"GIT_DIR", git_dir},
        {"GIT_WORK_TREE", caller.path().string()},
        {"GIT_INDEX_FILE", git_dir + "/index"},
        {"GIT_OBJECT_DIRECTORY", git_dir + "/objects"}});
    CloneOptions opts;
    opts.attempts = 1;
    EXPECT_EQ(error_of([&] { dir = clone(target(), first, opts); }), "<no error>");
  }
  ASSERT_TRUE(dir);
  std::ifstream in(dir->path() / "src/lib.rs");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "fn old() {}");
  EXPECT_EQ(state(), before);
  std::ifstream mine(caller.path() / "mine.txt");
  std::getline(mine, line);
  EXPECT_EQ(line, "uncommitted");
}

// What the user's environment hands to git neither breaks the clone nor moves it:
// settings given through GIT_CONFIG_COUNT stay the user's (here a URL rewrite the
// clone needs), a template of the user's never reaches the clone (its
// core.worktree would put the checkout outside), and the quarantine a pre-receive
// hook runs in does not forbid the clone's own refs.
TEST_F(CloneTest, TheUsersGitEnvironmentNeitherBreaksNorMovesTheClone) {
  const fs::path outside = host.path() / "checkout-elsewhere", templates = host.path() / "tpl";
  fs::create_directories(outside);
  fs::create_directories(templates);
  std::ofstream(templates / "config")
      << "[core]\n\tworktree = " << test::git_side_path(outside) << "\n";
  const std::string rewrite =
      "url.file://" + test::git_side_path(host.path() / "hosts") + "/github.com/.insteadOf";
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::pair<std::string, std::string>> env;
  } cases[] = {
      {"GIT_CONFIG_COUNT",
       "https://mirror.example/o/r.git",
       {{"GIT_CONFIG_COUNT", "2"},
        {"GIT_CONFIG_KEY_0", rewrite},
        {"GIT_CONFIG_VALUE_0", "https://mirror.example/"},
        {"GIT_CONFIG_KEY_1", "user.name"},
        {"GIT_CONFIG_VALUE_1", "someone"}}},
      {"GIT_TEMPLATE_DIR",
       "https://github.com/o/r.git",
       {{"GIT_TEMPLATE_DIR", templates.string()}}},
      {"init.templateDir",
       "https://github.com/o/r.git",
       {{"GIT_CONFIG_PARAMETERS", "'init.templateDir=" + test::git_side_path(templates) + "'"}}},
      {"GIT_QUARANTINE_PATH",
       "https://github.com/o/r.git",
       {{"GIT_QUARANTINE_PATH", (host.path() / "incoming").string()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CloneOptions opts;
    opts.attempts = 1;
#ifndef _WIN32
    opts.git = wrapper("");
#endif
    std::unique_ptr<CloneDir> dir;
    {
      const test::EnvOverride users(c.env);
      EXPECT_EQ(error_of([&] {
                  dir = clone({c.url, CloneCredential{"x-access-token", kToken}}, first, opts);
                }),
                "<no error>");
    }
    if (!dir) continue;
    std::ifstream in(dir->path() / "src/lib.rs");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "fn old() {}");
    EXPECT_TRUE(fs::is_empty(outside));
#ifndef _WIN32
    // The credential comes after the user's own settings, which stay as they were.
    if (c.env.front().first == "GIT_CONFIG_COUNT") {
      const std::string log = git_log();
      EXPECT_NE(log.find("GIT_CONFIG_COUNT=3\n"), std::string::npos) << log;
      EXPECT_NE(log.find("GIT_CONFIG_KEY_0=" + rewrite + "\n"), std::string::npos) << log;
      EXPECT_NE(log.find("GIT_CONFIG_VALUE_1=someone\n"), std::string::npos) << log;
      EXPECT_NE(log.find("GIT_CONFIG_KEY_2=http.https://mirror.example/.extraHeader\n"),
                std::string::npos)
          << log;
      EXPECT_NE(log.find("GIT_CONFIG_VALUE_2=Authorization: Basic "), std::string::npos) << log;
    }
    fs::remove(log_path);
#endif
  }
  EXPECT_EQ(leftovers(), 0u);
}

// The clone directory is this user's alone, and a retry empties that very directory:
// whatever stands at its path in its place is refused, never cloned into.
TEST(CloneDirectory, PrivateAndNeverSwapped) {
  platform::TempDir other("zentrivo-clone-other");
  std::ofstream(other.path() / "keep.txt") << "someone else's";
  // The directory made moves aside (still there, so its inode is not handed out again).
  auto swap_for = [&](const fs::path& path, const char* what) {
    fs::rename(path, other.path() / "moved");
    if (std::string_view(what) == "a directory") {
      fs::create_directory(path);
    } else {
      fs::create_directory_symlink(other.path(), path);
    }
  };
#ifndef _WIN32
  {
    CloneDir dir;
    EXPECT_EQ(fs::status(dir.path()).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
  }
#endif
  {
    CloneDir dir;
    fs::create_directories(dir.path() / ".git/objects");
    std::ofstream(dir.path() / "a.txt") << "from the last attempt";
#ifndef _WIN32  // std::filesystem makes no links there (see the Windows test main)
    fs::create_directory_symlink(other.path(), dir.path() / "link");
#endif
    reset_clone_dir(dir);
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_EQ(platform::own_directory_id(dir.path()), dir.id());
    EXPECT_TRUE(fs::exists(other.path() / "keep.txt"));  // a link inside is not followed
  }
  std::vector<const char*> swaps = {"a directory"};
#ifndef _WIN32
  swaps.push_back("a link");
#endif
  for (const char* what : swaps) {
    SCOPED_TRACE(what);
    CloneDir dir;
    swap_for(dir.path(), what);
    try {
      reset_clone_dir(dir);
      ADD_FAILURE() << "reset accepted " << what;
    } catch (const Error& e) {
      EXPECT_EQ(e.full(), "clear the previous clone attempt: " + dir.path().string() +
                              " is no longer the directory made for the clone");
    }
    EXPECT_TRUE(fs::exists(other.path() / "keep.txt"));
    fs::remove(dir.path());
    fs::remove(other.path() / "moved");
  }
}

#ifdef _WIN32
// What the removal cannot take (a file another program holds open) stays, and one
// WARN names the clone's directory and why.
TEST(CloneDirectory, WhatCannotBeRemovedIsOneWarning) {
  platform::log::Capture cap;
  fs::path where;
  HANDLE held = INVALID_HANDLE_VALUE;
  {
    CloneDir dir;
    where = dir.path();
    std::ofstream(where / "held.txt") << "x";
    held = ::CreateFileW((where / "held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  }
  ::CloseHandle(held);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN could not remove the clone " +
                                   platform::display_path(where) + ": " +
                                   platform::display_path(where / "held.txt") + ": "))
      << lines[0];
  platform::remove_tree(where);
}
#endif

TEST(VerifyScrubbed, FindsAPlantedCopyOutsideTheObjectStore) {
  platform::TempDir dir("zentrivo-scrub-test");
  fs::create_directories(dir.path() / ".git/objects/pack");
  fs::create_directories(dir.path() / ".git/refs");
  std::ofstream(dir.path() / ".git/config") << "[remote \"origin\"]\n\turl = https://h/r.git\n";
  std::ofstream(dir.path() / ".git/objects/pack/blob") << "mentions tok-123 in a commit";
  EXPECT_EQ(error_of([&] { verify_scrubbed(dir.path(), {"tok-123"}); }), "<no error>");
  std::ofstream(dir.path() / ".git/refs/planted") << "x tok-123 y";
  EXPECT_EQ(error_of([&] { verify_scrubbed(dir.path(), {"tok-123"}); }),
            "the clone credential is still on disk in .git/refs/planted after scrubbing");
}

}  // namespace
}  // namespace zentrivo::repo
