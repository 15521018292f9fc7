// Where a repository's exclude files are, checked against git's own answer
// (`git config --path core.excludesFile`, `git ls-files --exclude-standard`) in an
// environment both see alike.
#include "repo/excludes.hpp"

#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "repo/repo_tree.hpp"
#include "repo/walk.hpp"

namespace zentrivo::repo {
namespace {

using testing_repo::TempTree;
using testing_repo::write_file;
namespace fs = std::filesystem;

// The git variables of the process set (a value) or unset (none) for a test's life;
// git runs inherit them, so git and the locator read the same files.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::pair<std::string, std::optional<std::string>>> vars) {
    for (auto& [name, value] : vars) {
      saved_.emplace_back(name, platform::get_env(name));
      if (value) {
        platform::set_env(name, *value);
      } else {
        platform::unset_env(name);
      }
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        platform::set_env(name, *value);
      } else {
        platform::unset_env(name);
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

ScopedEnv git_env(const TempTree& t, bool with_xdg = true) {
  std::optional<std::string> xdg;
  if (with_xdg) xdg = (t.base() / "xdg").string();
  return ScopedEnv({{"HOME", t.base().string()},
                    {"XDG_CONFIG_HOME", xdg},
                    {"GIT_CONFIG_NOSYSTEM", "1"},
                    {"GIT_CONFIG_GLOBAL", std::nullopt},
                    {"GIT_CONFIG_SYSTEM", std::nullopt},
                    {"GIT_DIR", std::nullopt}});
}

std::vector<std::string> git(const fs::path& dir, std::vector<std::string> args) {
  std::vector<std::string> argv{"git", "-C", dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = platform::run_process(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return {r.out};
}

// git's value of core.excludesFile with "~" expanded, or none when it has none.
std::optional<std::string> git_excludes_value(const fs::path& dir) {
  auto r = platform::run_process(
      {"git", "-C", dir.string(), "config", "--path", "--get", "core.excludesFile"});
  if (r.exit_code != 0) return std::nullopt;
  if (r.out.ends_with('\n')) r.out.pop_back();
  return r.out;
}

std::set<std::string> walked(const fs::path& root) {
  std::set<std::string> out;
  walk_search_tree(fs::canonical(root), [&](const WalkEntry& e) {
    if (e.kind == WalkEntry::Kind::File) out.emplace(e.rel);
  });
  return out;
}

TEST(RepoExcludes, ConfigPrecedenceIncludesAndSyntaxAsGitReadsThem) {
  struct Case {
    const char* name;
    const char* xdg_config;  // $XDG_CONFIG_HOME/git/config
    const char* gitconfig;   // ~/.gitconfig
    const char* local;       // .git/config additions
    const char* want;        // relative to the home directory ("" : the XDG default)
  };
  const Case cases[] = {
      {"unset: the XDG default", "", "", "", ""},
      {"global", "", "[core]\n\texcludesFile = ~/g\n", "", "g"},
      {"~/.gitconfig over the XDG config", "[core]\nexcludesfile = ~/x\n",
       "[core]\nexcludesfile = ~/g\n", "", "g"},
      {"the repository's over the global", "", "[core]\nexcludesFile = ~/g\n",
       "[core]\n  ExcludesFile = ~/l\n", "l"},
      {"last value in a file wins", "", "[core]\nexcludesFile = ~/a\nexcludesFile = ~/b\n", "",
       "b"},
      {"quotes, escapes, comments, continuation", "",
       "[core] excludesFile = \"~/sp  ace\" ; note\n[core]\nexcludesFile = ~/a\\\nb  # x\n", "",
       "ab"},
      {"quoted tail", "", "[CORE]\nexcludesFile=~/\"q;#\"\n", "", "q;#"},
      {"a subsection is another section", "", "[core \"x\"]\nexcludesFile = ~/no\n[core.y]\n", "",
       ""},
      {"include.path relative to its file", "", "[include]\npath = inc\n", "", "from-include"},
      {"includeIf gitdir holds", "", "[includeIf \"gitdir:~/repo/\"]\npath = ~/inc\n", "",
       "from-include"},
      {"includeIf gitdir/i holds", "", "[includeIf \"gitdir/i:~/REPO/.GIT\"]\npath = ~/inc\n", "",
       "from-include"},
      {"includeIf gitdir does not hold", "", "[includeIf \"gitdir:/elsewhere/\"]\npath = ~/inc\n",
       "", ""},
      {"includeIf gitdir without a slash matches a name anywhere", "",
       "[includeIf \"gitdir:repo/.git\"]\npath = ~/inc\n", "", "from-include"},
      {"includeIf onbranch", "", "[includeIf \"onbranch:ma*\"]\npath = ~/inc\n", "",
       "from-include"},
      {"includeIf onbranch does not hold", "", "[includeIf \"onbranch:dev\"]\npath = ~/inc\n", "",
       ""},
      {"a broken file counts for nothing", "[core]\nexcludesFile = ~/x\n",
       "[core]\nexcludesFile = ~/g\nbad \\q escape\n", "", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    const auto env = git_env(t);
    git(t.root(), {"init", "-q", "-b", "main"});
    if (*c.xdg_config) write_file(t.base() / "xdg" / "git" / "config", c.xdg_config);
    if (*c.gitconfig) write_file(t.base() / ".gitconfig", c.gitconfig);
    write_file(t.base() / "inc", "[core]\nexcludesFile = ~/from-include\n");
    if (*c.local) {
      std::string config;
      platform::read_regular_file(t.root() / ".git" / "config", config);
      write_file(t.root() / ".git" / "config", config + c.local);
    }
    const GitExcludeFiles got = locate_git_excludes(fs::canonical(t.root()));
    const fs::path want =
        *c.want ? fs::canonical(t.base()) / c.want : fs::path(t.base() / "xdg" / "git" / "ignore");
    EXPECT_EQ(got.global, want);
    EXPECT_EQ(got.info_exclude, fs::canonical(t.root()) / ".git" / "info" / "exclude");
    // git agrees wherever it has a value (the broken file makes git refuse to run).
    if (std::string_view(c.name) != "a broken file counts for nothing") {
      const auto from_git = git_excludes_value(t.root());
      if (*c.want) {
        ASSERT_TRUE(from_git);
        EXPECT_EQ(fs::canonical(fs::path(*from_git).parent_path()) / fs::path(*from_git).filename(),
                  want);
      } else {
        EXPECT_FALSE(from_git) << *from_git;
      }
    }
  }
}

TEST(RepoExcludes, EnvironmentChoosesTheFiles) {
  TempTree t;
  git(t.root(), {"init", "-q"});
  const fs::path home = fs::canonical(t.base());
  write_file(home / ".gitconfig", "[core]\nexcludesFile = ~/g\n");
  write_file(home / "only", "[core]\nexcludesFile = ~/only-file\n");
  write_file(home / "system", "[core]\nexcludesFile = ~/system-file\n");
  const fs::path root = fs::canonical(t.root());
  {
    // No XDG_CONFIG_HOME: ~/.config/git/ignore is the default.
    const auto env = git_env(t, /*with_xdg=*/false);
    fs::remove(home / ".gitconfig");
    EXPECT_EQ(locate_git_excludes(root).global, home / ".config" / "git" / "ignore");
    write_file(home / ".gitconfig", "[core]\nexcludesFile = ~/g\n");
  }
  {
    const auto env = git_env(t);
    const ScopedEnv global({{"GIT_CONFIG_GLOBAL", (home / "only").string()}});
    EXPECT_EQ(locate_git_excludes(root).global, home / "only-file");
  }
  {
    // The system file comes first: the global one still wins over it.
    const auto env = git_env(t);
    const ScopedEnv system(
        {{"GIT_CONFIG_NOSYSTEM", "0"}, {"GIT_CONFIG_SYSTEM", (home / "system").string()}});
    EXPECT_EQ(locate_git_excludes(root).global, home / "g");
    fs::remove(home / ".gitconfig");
    EXPECT_EQ(locate_git_excludes(root).global, home / "system-file");
  }
  {
    // A relative value is read from the top of the work tree, as git does.
    const auto env = git_env(t);
    write_file(home / ".gitconfig", "[core]\nexcludesFile = rel/ignore\n");
    EXPECT_EQ(locate_git_excludes(root).global, root / "rel" / "ignore");
    // "~user" cannot be expanded here: treated as unset.
    write_file(home / ".gitconfig", "[core]\nexcludesFile = ~nobody/x\n");
    EXPECT_EQ(locate_git_excludes(root).global, t.base() / "xdg" / "git" / "ignore");
  }
  {
    // No HOME and no XDG_CONFIG_HOME: no global file at all.
    const auto env = git_env(t, /*with_xdg=*/false);
    const ScopedEnv no_home({{"HOME", std::nullopt}});
    EXPECT_EQ(locate_git_excludes(root).global, std::nullopt);
  }
}

TEST(RepoExcludes, LinkedWorktreeSharesTheMainRepositoryFiles) {
  TempTree t;
  const auto env = git_env(t);
  git(t.root(), {"init", "-q", "-b", "main"});
  write_file(t.root() / "tracked", "");
  git(t.root(), {"add", "tracked"});
  git(t.root(), {"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-qm", "x"});
  const fs::path wt = t.base() / "wt";
  git(t.root(), {"worktree", "add", "-q", wt.string()});
  write_file(t.root() / ".git" / "info" / "exclude", "*.info\n");
  write_file(t.root() / "global-ignore", "*.global\n");
  git(t.root(), {"config", "core.excludesFile", (t.root() / "global-ignore").string()});
  // A worktree's own config applies when the repository turns it on.
  git(t.root(), {"config", "extensions.worktreeConfig", "true"});
  write_file(t.base() / "wt-ignore", "*.wt\n");
  git(wt, {"config", "--worktree", "core.excludesFile", (t.base() / "wt-ignore").string()});
  for (const char* f : {"a.info", "b.global", "c.wt", "d.txt"}) write_file(wt / f, "");

  const GitExcludeFiles got = locate_git_excludes(fs::canonical(wt));
  EXPECT_EQ(got.info_exclude, fs::canonical(t.root()) / ".git" / "info" / "exclude");
  EXPECT_EQ(got.global, t.base() / "wt-ignore");
  std::set<std::string> from_git;
  for (const char* f : {"a.info", "b.global", "c.wt", "d.txt", "tracked"}) {
    auto r = platform::run_process({"git", "-C", wt.string(), "ls-files", "--cached", "--others",
                                    "--exclude-standard", "--", f});
    if (!r.out.empty()) from_git.insert(f);
  }
  EXPECT_EQ(walked(wt), from_git);
  EXPECT_EQ(from_git, (std::set<std::string>{"b.global", "d.txt", "tracked"}));
}

TEST(RepoExcludes, MissingOrBrokenGitEntries) {
  TempTree t;
  const auto env = git_env(t);
  const fs::path root = fs::canonical(t.root());
  // A ".git" file naming nothing: no info/exclude, the global default still applies.
  write_file(root / ".git", "gitdir: ../nowhere\n");
  GitExcludeFiles got = locate_git_excludes(root);
  EXPECT_EQ(got.info_exclude, std::nullopt);
  EXPECT_EQ(got.global, t.base() / "xdg" / "git" / "ignore");
  write_file(root / ".git", "not a gitdir line\n");
  EXPECT_EQ(locate_git_excludes(root).info_exclude, std::nullopt);
  // An empty ".git" directory: its info/exclude is where git would look.
  fs::remove(root / ".git");
  fs::create_directories(root / ".git");
  got = locate_git_excludes(root);
  EXPECT_EQ(got.info_exclude, root / ".git" / "info" / "exclude");
  // Nothing there to read: the walk simply has no rules from them.
  write_file(root / "f.txt", "");
  EXPECT_EQ(walked(root), (std::set<std::string>{"f.txt"}));
}

}  // namespace
}  // namespace zentrivo::repo
