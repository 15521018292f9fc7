// The repository walk and its ignore rules, checked against git itself
// (`git ls-files --cached --others --exclude-standard`) on real trees.
#include <gtest/gtest.h>

#include <functional>

#include "platform/env.hpp"
#include "repo/ignore.hpp"
#include "repo/repo_tree.hpp"
#include "repo/walk.hpp"

namespace zentrivo::repo {
namespace {

using testing_repo::TempTree;
namespace fs = std::filesystem;

// What one walk reported, split by entry kind. The vectors keep the order in which the callback
// was called, which the order tests below compare directly.
struct Walked {
  std::vector<std::string> files, links;
  // Drops the order, so that a walk can be compared with the set from TempTree::git_listed.
  std::set<std::string> file_set() const { return {files.begin(), files.end()}; }
};

// Collects a whole walk into memory. The root is made canonical first, which resolves links in the
// path of the temporary directory and throws if the root does not exist. Whatever is not a plain
// file lands in links.
Walked walk(const fs::path& root) {
  Walked w;
  walk_search_tree(fs::canonical(root), [&](const WalkEntry& e) {
    (e.kind == WalkEntry::Kind::File ? w.files : w.links).emplace_back(e.rel);
  });
  return w;
}

// Patterns that exercise git's matcher: anchoring, directories only, "**" in every
// position, negation, escapes, brackets and classes, trailing spaces, CRLF lines.
constexpr std::string_view kRootIgnore =
    "# a comment\n"
    "*.log\n"
    "!keep.log\n"
    "build/\n"
    "/root_only.txt\n"
    "doc/*.txt\n"
    "**/gen/**\n"
    "a/**/z.md\n"
    "foo\\ \n"
    "\\#hash\n"
    "\\!bang\n"
    "*.[oa]\n"
    "[!x]y.c\n"
    "sub/deep/\n"
    "temp?\r\n"
    "out*/\n"
    "**/cache\n"
    "[[:digit:]]*.num\n"
    "odd[\n"
    "spaces.txt   \n"
    "lit\\*star\n"
    "***/tri\n"
    "x/**\n"
    "q[a-c-]z\n"
    "[]]br\n"
    "new*line\n";

constexpr std::string_view kSubIgnore =
    "*.tmp\n"
    "!important.tmp\n"
    "/local\n"
    "nested/*.c\n"
    "!/build\n";

const char* const kPaths[] = {"x.log",
                              "keep.log",
                              "dir/y.log",
                              "dir/keep.log",
                              "build/a.c",
                              "sub/build/b.c",
                              "other/build",
                              "root_only.txt",
                              "sub/root_only.txt",
                              "doc/a.txt",
                              "doc/x/b.txt",
                              "sub/doc/c.txt",
                              "gen/x.c",
                              "p/gen/y.c",
                              "p/gen/q/z.c",
                              "gen.c",
                              "a/z.md",
                              "a/b/z.md",
                              "a/b/c/z.md",
                              "b/a/z.md",
                              "foo ",
                              "foo",
                              "#hash",
                              "!bang",
                              "m.o",
                              "m.a",
                              "m.c",
                              "ay.c",
                              "xy.c",
                              "sub/deep/f.txt",
                              "deep/f.txt",
                              "temp1",
                              "temp12",
                              "tempx",
                              "outdir/f",
                              "out/f",
                              "output.txt",
                              "cache/f",
                              "p/cache/f",
                              "7.num",
                              "a.num",
                              "odd[",
                              "spaces.txt",
                              "lit*star",
                              "litxstar",
                              "tri",
                              "d/e/tri",
                              "x/in",
                              "qbz",
                              "q-z",
                              "qdz",
                              "]br",
                              "new\nline",
                              "bad\xff.txt",
                              "sub/a.tmp",
                              "sub/important.tmp",
                              "sub/local",
                              "sub/x/local",
                              "sub/nested/k.c",
                              "sub/nested/deeper/k.c",
                              "sub/x/excluded_by_info",
                              "excluded_by_info",
                              "a.glob",
                              "sub/re.glob",
                              ".hidden/file",
                              ".github/workflows/ci.yml"};

// Builds one tree with rules from every source git reads here: the root and nested .gitignore,
// info/exclude and core.excludesFile. The expected set is git's own listing, so no list of kept
// paths has to be maintained by hand.
TEST(RepoWalk, MatchesGitOnATrickyTree) {
  TempTree t;
  t.git({"init", "-q"});
  t.write(".gitignore", kRootIgnore);
  t.write("sub/.gitignore", kSubIgnore);
  for (const char* p : kPaths) t.write(p, "x\n");
  t.write(".git/info/exclude", "excluded_by_info\n");
  // The leading ".." puts the file beside the repository, so it is not part of the tree being
  // listed. The later "!re.glob" wins over "*.glob": sub/re.glob stays and a.glob goes.
  t.write("../global_excludes", "*.glob\n!re.glob\n");
  // Without --global this is stored in the repository's own configuration, where the walk can find
  // it too; the environment that TempTree::git sets reaches only its child processes.
  t.git({"config", "core.excludesFile", (t.base() / "global_excludes").string()});
  // Committed files count too; a tracked file is never one the rules drop here.
  t.git({"add", "keep.log", "foo", ".gitignore"});
  t.git({"commit", "-qm", "x"});

  // git also lists the two .gitignore files, which are not in kPaths. The size check below
  // therefore passes only if at least three paths were dropped.
  const auto want = t.git_listed();
  const auto got = walk(t.root()).file_set();
  EXPECT_EQ(got, want);
  // The tree must really exercise the rules.
  EXPECT_LT(want.size(), std::size(kPaths));
  EXPECT_TRUE(want.count("keep.log"));
  EXPECT_FALSE(want.count("x.log"));
}

// With core.excludesFile unset, git reads git/ignore below XDG_CONFIG_HOME, and the walk must do
// the same.
TEST(RepoWalk, GlobalExcludesDefaultToXdg) {
  TempTree t;
  t.git({"init", "-q"});
  t.write("a.xdg", "");
  t.write("b.txt", "");
  testing_repo::write_file(t.base() / "xdg" / "git" / "ignore", "*.xdg\n");
  // TempTree::git hands the variable to its child process, but the walk runs in this one, so it
  // has to be set here and put back for the tests that follow.
  const auto old = platform::get_env("XDG_CONFIG_HOME");
  platform::set_env("XDG_CONFIG_HOME", (t.base() / "xdg").string());
  const auto got = walk(t.root()).file_set();
  // A variable that was unset must be unset again: an empty value is not the same state.
  if (old) {
    platform::set_env("XDG_CONFIG_HOME", *old);
  } else {
    platform::unset_env("XDG_CONFIG_HOME");
  }
  EXPECT_EQ(got, t.git_listed());
  // The fixed set shows that the excludes file took effect; agreement with git alone would also
  // hold if both had missed it.
  EXPECT_EQ(got, (std::set<std::string>{"b.txt"}));
}

// Rules found above the walk's root still count from their own directory. "sub/anchored.txt" drops
// only that one file and leaves deeper/anchored.txt, while "*.o" has no slash and reaches any
// depth. Both listings are relative to sub.
TEST(RepoWalk, ParentIgnoreFilesApplyToASubdirectoryRoot) {
  TempTree t;
  t.git({"init", "-q"});
  t.write(".gitignore", "sub/anchored.txt\n*.o\n");
  t.write("sub/anchored.txt", "");
  t.write("sub/k.o", "");
  t.write("sub/keep.c", "");
  t.write("sub/deeper/anchored.txt", "");
  const auto got = walk(t.root() / "sub").file_set();
  EXPECT_EQ(got, t.git_listed(t.root() / "sub"));
  EXPECT_EQ(got, (std::set<std::string>{"keep.c", "deeper/anchored.txt"}));
}

TEST(RepoWalk, DotIgnoreFilesOutrankGitAndApplyOutsideGit) {
  TempTree t;
  t.write(".gitignore", "*.log\n");
  t.write(".ignore", "*.skip\n");
  t.write("sub/.ignore", "!keep.skip\n");
  for (const char* p : {"a.log", "a.skip", "sub/keep.skip", "sub/b.skip", "c.txt"}) t.write(p, "");
  // No repository: .gitignore has no say, .ignore does.
  EXPECT_EQ(walk(t.root()).file_set(),
            (std::set<std::string>{".gitignore", ".ignore", "sub/.ignore", "a.log", "c.txt",
                                   "sub/keep.skip"}));
  // Inside one, .gitignore counts and .ignore still wins over it.
  t.git({"init", "-q"});
  // From now on "*.log" in .gitignore would drop a.log; "!a.log" takes it back, which is why the
  // expected set is the same as before.
  t.write(".ignore", "*.skip\n!a.log\n");
  EXPECT_EQ(walk(t.root()).file_set(),
            (std::set<std::string>{".gitignore", ".ignore", "sub/.ignore", "a.log", "c.txt",
                                   "sub/keep.skip"}));
}

// The name check covers a directory (src/.GIT) and a plain file (x/.Git) alike. Links are reported
// under their own path and not followed: "inner" points at src, yet no inner/lib.rs appears.
TEST(RepoWalk, PrunesGitInAnyCaseKeepsHiddenReportsLinks) {
  TempTree t;
  t.git({"init", "-q"});
  t.write("src/.GIT/config", "");
  t.write("x/.Git", "");
  t.write(".hidden/a", "");
  t.write("src/lib.rs", "");
  t.link("src", "inner");
  t.link("/", "slash");
  // A link to itself cannot be resolved, so the walk has to report it without looking up its
  // target. The next link dangles: nothing creates ../outside.
  t.link("loop", "loop");
  t.link("../outside", "out");
  // The filter goes by an entry's own name, so a link that points at .git is still reported.
  t.link(".git", "tricky");
  const Walked w = walk(t.root());
  EXPECT_EQ(w.file_set(), (std::set<std::string>{".hidden/a", "src/lib.rs"}));
  EXPECT_EQ(std::set<std::string>(w.links.begin(), w.links.end()),
            (std::set<std::string>{"inner", "slash", "loop", "out", "tricky"}));
}

TEST(RepoWalk, WalkOrderIsDepthFirst) {
  TempTree t;
  t.write("a/b/c.txt", "");
  t.write("a/d.txt", "");
  t.write("e.txt", "");
  const Walked w = walk(t.root());
  // Whatever order a directory yields, a directory's whole subtree comes before its
  // next sibling: a/d.txt and a/b/c.txt are adjacent, both before or after e.txt.
  ASSERT_EQ(w.files.size(), 3u);
  // Index of a path in the reported order.
  const auto pos = [&](const std::string& p) {
    return std::find(w.files.begin(), w.files.end(), p) - w.files.begin();
  };
  // An order such as a/b/c.txt, e.txt, a/d.txt would give a distance of 2 and fail.
  EXPECT_EQ(std::abs(pos("a/d.txt") - pos("a/b/c.txt")), 1);
}

// The directories are read ahead on several threads; the files must still come in
// exactly the order of a plain depth-first walk over the same directory listings.
TEST(RepoWalk, ReadingAheadKeepsTheDepthFirstOrderOnAWideDeepTree) {
  TempTree t;
  for (int a = 0; a < 12; ++a)
    for (int b = 0; b < 6; ++b)
      for (int c = 0; c < 3; ++c)
        t.write(
            "d" + std::to_string(a) + "/e" + std::to_string(b) + "/f" + std::to_string(c) + ".txt",
            "");
  // Files beside the twelve directories make the root's listing a mix of both, so a file can come
  // between two subtrees.
  for (int a = 0; a < 12; ++a) t.write("top" + std::to_string(a) + ".txt", "");
  std::vector<std::string> want;
  // A single-threaded reference walk. It is a std::function because the lambda has to call itself
  // by name.
  const std::function<void(const fs::path&, const std::string&)> plain =
      [&](const fs::path& dir, const std::string& rel) {
        // The iteration order is unspecified, so nothing is sorted: the comparison relies on an
        // unchanged directory being listed in the same order each time.
        for (const auto& entry : fs::directory_iterator(dir)) {
          const std::string name = entry.path().filename().string();
          if (entry.is_directory()) {
            plain(entry.path(), rel + name + "/");
          } else {
            want.push_back(rel + name);
          }
        }
      };
  const fs::path root = fs::canonical(t.root());
  plain(root, "");
  // 216 files in the subtrees plus 12 at the top, 228 in all.
  ASSERT_EQ(want.size(), 12u * 6 * 3 + 12);
  // Thread timing can differ from run to run, so one matching run would say little.
  for (int run = 0; run < 3; ++run) EXPECT_EQ(walk(root).files, want);
}

// True means the entry is kept. The whole name has to equal ".git" apart from case; a longer name,
// even by one trailing space, passes.
TEST(RepoWalk, FilterGitEntries) {
  for (const char* name : {".git", ".GIT", ".Git", ".gIT"}) EXPECT_FALSE(filter_git_entries(name));
  for (const char* name : {".github", "git", ".gitignore", "x.git", ".git "})
    EXPECT_TRUE(filter_git_entries(name));
}

// The second argument of match tells whether the path is a directory. a/keep.c fits both "*.c" and
// "!keep.c", and the later line decides. "#x.h" would be ignored if the comment line were taken
// for a pattern.
TEST(RepoIgnoreRules, LastMatchWinsAndDirectoryOnly) {
  const IgnoreRules rules = IgnoreRules::parse("*.c\n!keep.c\nbin/\n#*.h\n\n  \n");
  using M = IgnoreRules::Match;
  EXPECT_EQ(rules.match("a/x.c", false), M::Ignore);
  EXPECT_EQ(rules.match("a/keep.c", false), M::Whitelist);
  EXPECT_EQ(rules.match("bin", true), M::Ignore);
  EXPECT_EQ(rules.match("bin", false), M::None);
  EXPECT_EQ(rules.match("#x.h", false), M::None);
  EXPECT_TRUE(IgnoreRules::parse("# only\n\n").empty());
  // A leading UTF-8 byte order mark is skipped; left in place it would become part of the first
  // pattern, and "*.c" would no longer match x.c.
  EXPECT_TRUE(IgnoreRules::parse("\xEF\xBB\xBF").empty());
  EXPECT_EQ(IgnoreRules::parse("\xEF\xBB\xBF*.c").match("x.c", false), M::Ignore);
}

TEST(RepoIgnoreRules, WildmatchTranslation) {
  EXPECT_EQ(wildmatch_to_regex("a*b"), "a[^/]*b");
  EXPECT_EQ(wildmatch_to_regex("**/x"), "(?:.*/)?x");
  EXPECT_EQ(wildmatch_to_regex("a/**"), "a\\x2f.*");
  EXPECT_EQ(wildmatch_to_regex("a**b"), "a[^/]*b");
  // Patterns that can match nothing have no regex: an unclosed bracket, a trailing backslash, an
  // unknown class, and a bracket holding only the slash it may not match.
  for (const char* never : {"a[", "x\\", "[[:nope:]]", "[/]"}) {
    SCOPED_TRACE(never);
    EXPECT_EQ(wildmatch_to_regex(never), std::nullopt);
  }
}

}  // namespace
}  // namespace zentrivo::repo
