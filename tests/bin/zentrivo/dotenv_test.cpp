#include "bin/zentrivo/dotenv.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "config/env_guard.hpp"
#include "platform/temp_dir.hpp"
#include "support/git_repo.hpp"

namespace zentrivo::cli {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

TEST(DotEnv, ParsesTheUsualForms) {
  struct Case {
    std::string content;
    Vars want;
  } cases[] = {
      {"", {}},
      {"A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
      {"\xEF\xBB\xBF# comment\n\n  A = 1  \r\nexport B=2\n", {{"A", "1"}, {"B", "2"}}},
      {"A=x # note\nB=x#y\nC=\n", {{"A", "x"}, {"B", "x#y"}, {"C", ""}}},
      {"A='$HOME \\n # kept'\n", {{"A", "$HOME \\n # kept"}}},
      {"A=\"line\\nnext \\\"q\\\" \\\\\" # c\n", {{"A", "line\nnext \"q\" \\"}}},
      {"A=\"two\nlines\"\nB=1", {{"A", "two\nlines"}, {"B", "1"}}},
      {"export=1\nexport.x=2\n", {{"export", "1"}, {"export.x", "2"}}},
      {"URL=https://h/x?a=b&c=d\n", {{"URL", "https://h/x?a=b&c=d"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto parsed = parse_dotenv(c.content);
    const auto* got = std::get_if<DotenvVars>(&parsed);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
  }
}

// One bad line refuses the whole file, and says which line it is (where its setting
// begins, for a quoted value that never ends) without quoting it: it may hold a key.
TEST(DotEnv, MalformedContentRefusesTheWholeFile) {
  const char* kSetting = "expected a NAME=value setting";
  const char* kOpen = "a quoted value that does not end";
  struct Case {
    std::string content;
    DotenvFault want;
  } cases[] = {
      {"A=1\nnot a setting\n", {2, kSetting}},
      {"=1\n", {1, kSetting}},
      {"1A=2\n", {1, kSetting}},
      {"A B=1\n", {1, kSetting}},
      {"KEY=sk-1\r\n# note\n\nMY-VAR=1\n", {4, kSetting}},
      {"A='open\nB=2\n", {1, kOpen}},
      {"A=1\nB=\"open\nC=3\n", {2, kOpen}},
      {"A=\"x\" trailing\n", {1, "text after the closing quote"}},
      {"A=1\nB=\"two\nlines \\q\"\n", {3, "an unknown escape sequence"}},
      {std::string("A=1\nB=nul\0x\n", 12),
       {2, "a NUL byte, which no environment variable can hold"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto parsed = parse_dotenv(c.content);
    const auto* fault = std::get_if<DotenvFault>(&parsed);
    ASSERT_TRUE(fault);
    EXPECT_EQ(*fault, c.want) << fault->line << " " << fault->why;
  }
}

TEST(DotEnv, FoundInTheNearestDirectoryUpward) {
  platform::TempDir root;
  auto deep = root.path() / "a" / "b";
  std::filesystem::create_directories(deep);
  std::filesystem::create_directory(deep / ".env");  // a directory is not the file
  EXPECT_FALSE(find_dotenv(deep).has_value() && find_dotenv(deep)->parent_path() == deep);
  std::ofstream(root.path() / ".env") << "A=1\n";
  EXPECT_EQ(find_dotenv(deep), root.path() / ".env");
  std::ofstream(root.path() / "a" / ".env") << "A=2\n";
  EXPECT_EQ(find_dotenv(deep), root.path() / "a" / ".env");
}

// Whether git tracks a found `.env`, asked of the repository around the file
// whatever the environment says: real git on temporary repositories.
class DotEnvTracking : public ::testing::Test {
 protected:
  using State = DotenvTracking::State;
  State state_of(const std::filesystem::path& file) { return dotenv_tracking(file).state; }
  test::GitRepo repo;
};

TEST_F(DotEnvTracking, TrackedUntrackedIgnoredAndNested) {
  repo.write("README", "r\n");
  repo.write("sub/.env", "A=1\n");
  repo.write(".gitignore", "/ignored/.env\n");
  repo.write("ignored/.env", "A=1\n");
  repo.write("loose/.env", "A=1\n");
  repo.git({"add", "README", "sub/.env", ".gitignore"});
  repo.git({"commit", "-q", "-m", "first"});
  repo.write(".env", "A=1\n");  // untracked at the top
  struct Case {
    std::string file;
    State want;
  } cases[] = {
      {"sub/.env", State::Tracked},
      {".env", State::Untracked},
      {"ignored/.env", State::Untracked},
      {"loose/.env", State::Untracked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(state_of(repo.path() / c.file), c.want);
  }
  // Staged counts as tracked: it is in the index the next commit is made from.
  repo.git({"add", ".env"});
  EXPECT_EQ(state_of(repo.path() / ".env"), State::Tracked);
  // On Windows and macOS a tracked ".ENV" is the very file opened as ".env".
  repo.git({"rm", "-q", "--cached", ".env"});
  repo.write("upper/.ENV", "A=1\n");
  repo.write("upper/.env", "A=1\n");
  repo.git({"add", "upper/.ENV"});
  EXPECT_EQ(state_of(repo.path() / "upper/.env"), State::Tracked);
}

// A hook runs with GIT_DIR and GIT_INDEX_FILE set, a shell may carry pathspec
// switches: none of them changes which repository answers for the file.
TEST_F(DotEnvTracking, TheParentsGitVariablesDoNotRedirectTheQuestion) {
  repo.write("sub/.env", "A=1\n");
  repo.commit_all("tracked");
  test::GitRepo other;  // holds no .env at all
  other.write("x", "x\n");
  other.commit_all("other");
  const std::string other_git = (other.path() / ".git").string();
  const std::vector<std::pair<std::string, std::string>> redirections[] = {
      {{"GIT_DIR", other_git}},
      {{"GIT_DIR", other_git}, {"GIT_WORK_TREE", other.path().string()}},
      {{"GIT_INDEX_FILE", (other.path() / ".git/index").string()}},
      {{"GIT_LITERAL_PATHSPECS", "1"}},
      {{"GIT_CEILING_DIRECTORIES", repo.path().string()}},
  };
  for (const auto& vars : redirections) {
    SCOPED_TRACE(vars.front().first);
    test::EnvOverride env(vars);
    EXPECT_EQ(state_of(repo.path() / "sub/.env"), State::Tracked);
  }
}

// When git cannot answer inside a work tree the file is treated as tracked (not
// loaded); outside any work tree git is never asked, so a missing git costs nothing.
TEST_F(DotEnvTracking, WhenGitCannotTell) {
  platform::TempDir outside("zentrivo-dotenv-outside");
  std::ofstream(outside.path() / ".env") << "A=1\n";
  repo.write(".env", "A=1\n");
  {
    test::EnvOverride no_git({{"PATH", (outside.path() / "empty").string()}});
    EXPECT_EQ(state_of(outside.path() / ".env"), State::Untracked);
    const DotenvTracking inside = dotenv_tracking(repo.path() / ".env");
    EXPECT_EQ(inside.state, State::Unknown);
    EXPECT_TRUE(inside.why.starts_with("could not run git: ")) << inside.why;
  }
  // A ".git" git will not open.
  std::ofstream(outside.path() / ".git")
      << "gitdir: " << (outside.path() / "gone").string() << "\n";
  const DotenvTracking broken = dotenv_tracking(outside.path() / ".env");
  EXPECT_EQ(broken.state, State::Unknown);
  EXPECT_TRUE(broken.why.starts_with("fatal: ")) << broken.why;
}

}  // namespace
}  // namespace zentrivo::cli
