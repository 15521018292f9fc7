// Repository search on real trees: line format, context groups, caps, skipped files,
// links, hostile names and patterns, and the whole-text matcher against the per-line one.
#include <gtest/gtest.h>

#include <set>

#include "core/error.hpp"
#include "repo/grep.hpp"
#include "repo/repo_tree.hpp"
#include "repo/walk.hpp"

namespace zentrivo::repo {
namespace {

using testing_repo::TempTree;
namespace fs = std::filesystem;

std::string numbered_lines(int n, const std::function<std::string(int)>& line) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += line(i) + "\n";
  return out;
}

std::string error_of(const fs::path& root, std::string_view pattern) {
  try {
    grep(root, pattern, 50, 0);
  } catch (const Error& e) {
    return e.full();
  }
  return "(no error)";
}

TEST(RepoGrep, BadPatternsFailWithTheirText) {
  TempTree t;
  t.write("a.txt", "x\n");
  EXPECT_EQ(error_of(t.root(), "fn ("), "bad regex: fn (: missing ): fn (");
  // Too large for the memory budget: refused at compile time, not run.
  const std::string huge = "((((a{100}){100}){100}){100})";
  EXPECT_EQ(error_of(t.root(), huge).rfind("bad regex: " + huge + ": ", 0), 0u);
  EXPECT_EQ(error_of(t.root(), "\xff"), "bad regex: \xff: invalid UTF-8");
  EXPECT_EQ(error_of(t.base() / "missing", "x"), "No such file or directory");
}

TEST(RepoGrep, MatchLinesAndTheCap) {
  TempTree t;
  t.write("src/many.rs", numbered_lines(60, [](int i) { return "  hit " + std::to_string(i); }));
  auto hits = grep(t.root(), "hit", 50, 0);
  ASSERT_EQ(hits.lines.size(), 50u);
  EXPECT_EQ(hits.lines.front(), "src/many.rs:1: hit 1");
  EXPECT_EQ(hits.lines.back(), "src/many.rs:50: hit 50");
  // A limit of 0 searches nothing.
  t.link("src/many.rs", "alias");
  hits = grep(t.root(), "hit", 0, 0);
  EXPECT_TRUE(hits.lines.empty());
  EXPECT_EQ(hits.symlinks, std::vector<std::string>{"alias -> src/many.rs"});
}

TEST(RepoGrep, ContextGroups) {
  TempTree t;
  t.write("a.txt", numbered_lines(30, [](int i) {
            return (i == 10 || i == 12 || i == 20 || i == 1 || i == 30 ? "M" : "l") +
                   std::to_string(i);
          }));
  const auto hits = grep(t.root(), "^M", 50, 2);
  EXPECT_EQ(hits.lines,
            (std::vector<std::string>{// a match on line 1 starts its group there
                                      "a.txt:1: M1", "a.txt-2- l2", "a.txt-3- l3", "--",
                                      // 10 and 12 overlap into one group, 8 to 14
                                      "a.txt-8- l8", "a.txt-9- l9", "a.txt:10: M10",
                                      "a.txt-11- l11", "a.txt:12: M12", "a.txt-13- l13",
                                      "a.txt-14- l14", "--", "a.txt-18- l18", "a.txt-19- l19",
                                      "a.txt:20: M20", "a.txt-21- l21", "a.txt-22- l22", "--",
                                      // a match on the last line ends its group there
                                      "a.txt-28- l28", "a.txt-29- l29", "a.txt:30: M30"}));
}

TEST(RepoGrep, ContextAdjacentGroupsJoinAndFilesAreNotSeparated) {
  TempTree t;
  t.write("a.txt", "M1\nl2\nl3\nM4\nl5\n");  // groups 1-2 and 3-5 touch: no "--"
  t.write("dir/b.txt", "M1\n");
  const auto hits = grep(t.root(), "^M", 50, 1);
  std::vector<std::string> a, b;
  for (const auto& l : hits.lines) {
    ASSERT_NE(l, "--");
    (l.starts_with("a.txt") ? a : b).push_back(l);
  }
  EXPECT_EQ(a, (std::vector<std::string>{"a.txt:1: M1", "a.txt-2- l2", "a.txt-3- l3", "a.txt:4: M4",
                                         "a.txt-5- l5"}));
  EXPECT_EQ(b, std::vector<std::string>{"dir/b.txt:1: M1"});
}

TEST(RepoGrep, ContextCapCountsMatchesNotLines) {
  TempTree t;
  t.write("a.txt", "M1\nM2\nl3\nl4\nl5\nM6\n");
  // The first match's group already shows line 2 as a match; the cap of 2 is reached
  // at line 2 and line 6 is never shown.
  EXPECT_EQ(grep(t.root(), "^M", 2, 1).lines,
            (std::vector<std::string>{"a.txt:1: M1", "a.txt:2: M2", "a.txt-3- l3"}));
}

TEST(RepoGrep, ShownTextIsTrimmedAndCutButMatchingUsesTheWholeLine) {
  TempTree t;
  std::string long_line = "    \t" + std::string(150, 'a') + "é" + std::string(149, 'b') + "  ";
  t.write("long.txt", long_line + "\n");
  const auto hits = grep(t.root(), "^ {4}", 50, 0);
  ASSERT_EQ(hits.lines.size(), 1u);
  EXPECT_EQ(hits.lines[0], "long.txt:1: " + std::string(150, 'a') + "é" + std::string(49, 'b'));
}

TEST(RepoGrep, SkipsLargeAndNonTextFiles) {
  TempTree t;
  const std::string exact = "needle\n" + std::string(1'000'000 - 7, 'x');
  ASSERT_EQ(exact.size(), 1'000'000u);
  t.write("exact.txt", exact);
  t.write("over.txt", exact + "y");
  t.write("binary.bin", "needle \xff\xfe\n");
  t.write("crlf.txt", "a needle\r\nb\r\n");
  const auto hits = grep(t.root(), "needle$", 50, 0);
  EXPECT_EQ(std::set<std::string>(hits.lines.begin(), hits.lines.end()),
            (std::set<std::string>{"exact.txt:1: needle", "crlf.txt:1: a needle"}));
}

TEST(RepoGrep, IgnoreRulesHiddenFilesGitDirectoriesAndLinks) {
  TempTree t;
  t.git({"init", "-q"});
  t.write(".gitignore", "ignored.txt\n");
  t.write("ignored.txt", "needle\n");
  t.write(".github/workflows/ci.yml", "run: needle\n");
  t.write("sub/.GIT/config", "needle\n");
  t.write("target.txt", "needle\n");
  t.link("target.txt", "inside");
  t.link("../outside.txt", "outside");
  testing_repo::write_file(t.base() / "outside.txt", "needle\n");
  t.link("/", "slash");
  t.link("loop", "loop");
  const auto hits = grep(t.root(), "needle", 50, 0);
  EXPECT_EQ(
      std::set<std::string>(hits.lines.begin(), hits.lines.end()),
      (std::set<std::string>{".github/workflows/ci.yml:1: run: needle", "target.txt:1: needle"}));
  const std::string not_searched = " (does not resolve inside the repository: not searched)";
  EXPECT_EQ(
      std::set<std::string>(hits.symlinks.begin(), hits.symlinks.end()),
      (std::set<std::string>{"inside -> target.txt", "outside -> ../outside.txt" + not_searched,
                             "slash -> /" + not_searched, "loop -> loop" + not_searched}));
}

TEST(RepoGrep, HostileNamesAndFilesNeitherCrashNorHang) {
  TempTree t;
  t.write("new\nline.txt", "needle\n");
  t.write("bad\xff.txt", "needle\n");
  t.write("huge_line.txt", std::string(1'000'000 - 8, 'a') + "needle\n");
  ASSERT_EQ(platform::run_process({"mkfifo", (t.root() / "fifo").string()}).exit_code, 0);
  const auto hits = grep(t.root(), "needle", 50, 0);
  EXPECT_EQ(std::set<std::string>(hits.lines.begin(), hits.lines.end()),
            (std::set<std::string>{"new\nline.txt:1: needle", "bad\xEF\xBF\xBD.txt:1: needle",
                                   "huge_line.txt:1: " + std::string(200, 'a')}));
  // Catastrophic for a backtracking engine, linear here.
  t.write("aaa.txt", std::string(50'000, 'a') + "!\n");
  EXPECT_TRUE(grep(t.root(), "(a+)+$", 50, 0).lines.empty());
  EXPECT_TRUE(grep(t.root(), "(x*)*y", 50, 0).lines.empty());
}

TEST(RepoGrep, UnreadableDirectoriesAreSkipped) {
  TempTree t;
  t.write("open/a.txt", "needle\n");
  t.write("closed/b.txt", "needle\n");
  fs::permissions(t.root() / "closed", fs::perms::none);
  std::error_code ec;
  fs::directory_iterator probe(t.root() / "closed", ec);
  if (!ec) {
    fs::permissions(t.root() / "closed", fs::perms::owner_all);
    GTEST_SKIP() << "running with permission to read anything";
  }
  EXPECT_EQ(grep(t.root(), "needle", 50, 0).lines,
            std::vector<std::string>{"open/a.txt:1: needle"});
  fs::permissions(t.root() / "closed", fs::perms::owner_all);
}

TEST(RepoGrep, ManyFilesKeepWalkOrderAndTheCap) {
  TempTree t;
  for (int d = 0; d < 20; ++d)
    for (int f = 0; f < 15; ++f)
      t.write("d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt",
              f % 3 ? "nothing\n" : "x\nneedle " + std::to_string(d * 100 + f) + "\n");
  std::vector<std::string> order;
  walk_search_tree(fs::canonical(t.root()),
                   [&](const WalkEntry& e) { order.push_back(std::string(e.rel)); });
  std::vector<std::string> want;
  for (const auto& p : order)
    if (p.ends_with("f0.txt") || p.ends_with("f3.txt") || p.ends_with("f6.txt") ||
        p.ends_with("f9.txt") || p.ends_with("f12.txt")) {
      const int d = std::stoi(p.substr(1, p.find('/') - 1));
      const int f = std::stoi(p.substr(p.find("/f") + 2));
      want.push_back(p + ":2: needle " + std::to_string(d * 100 + f));
    }
  ASSERT_EQ(want.size(), 100u);
  EXPECT_EQ(grep(t.root(), "needle", 1000, 0).lines, want);
  const auto capped = grep(t.root(), "needle", 37, 0).lines;
  EXPECT_EQ(capped, std::vector<std::string>(want.begin(), want.begin() + 37));

  // Several searches in one pass agree with one search each.
  const std::vector<GrepQuery> queries = {
      {"needle 1\\d\\b", 600, "needle"}, {"needle", 5, ""}, {"(", 10, ""}, {"needle", 0, ""}};
  const auto many = grep_many(t.root(), queries);
  ASSERT_EQ(many.lines.size(), 4u);
  EXPECT_EQ(many.lines[0], grep(t.root(), queries[0].pattern, 600, 0).lines);
  EXPECT_EQ(many.lines[1], grep(t.root(), "needle", 5, 0).lines);
  EXPECT_EQ(many.lines[2], std::nullopt);
  EXPECT_EQ(many.lines[3], std::vector<std::string>{});
}

// The walk order checked against the standard library's own walk (the directories'
// order, each directory entered where it is met) on a tree large enough for every
// thread of the search to take part, with links among the files.
TEST(RepoGrep, ResultsFollowTheDirectoriesOwnOrderAndLinksOutliveTheCap) {
  TempTree t;
  for (int d = 0; d < 12; ++d)
    for (int s = 0; s < 4; ++s)
      for (int f = 0; f < 25; ++f) {
        const std::string dir = "d" + std::to_string(d) + (s ? "/s" + std::to_string(s) : "");
        const std::string name = dir + "/f" + std::to_string(f) + ".txt";
        t.write(name, f % 4 ? "nothing\n" : "x\nneedle in " + name + "\n");
        if (f % 9 == 0) t.link("f0.txt", dir + "/l" + std::to_string(f));
      }
  const fs::path root = fs::canonical(t.root());
  std::vector<std::string> order, want, links;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) {
      order.push_back(rel);
      links.push_back(rel + " -> f0.txt");
    } else if (it->is_regular_file()) {
      order.push_back(rel);
      if (rel.find("/f") != std::string::npos &&
          std::stoi(rel.substr(rel.rfind("/f") + 2)) % 4 == 0)
        want.push_back(rel + ":2: needle in " + rel);
    }
  }
  ASSERT_EQ(want.size(), 12u * 4 * 7);
  std::vector<std::string> walked;
  walk_search_tree(root, [&](const WalkEntry& e) { walked.push_back(std::string(e.rel)); });
  EXPECT_EQ(walked, order);
  const GrepHits all = grep(t.root(), "needle", 100'000, 0);
  EXPECT_EQ(all.lines, want);
  EXPECT_EQ(all.symlinks, links);
  // Streamed, the same lines arrive in the same order (more matching files than the
  // walk lets wait for the calling thread).
  std::vector<std::string> streamed;
  EXPECT_EQ(grep_each(t.root(), "needle", 100'000, 0,
                      [&](std::string_view line) { streamed.emplace_back(line); }),
            links);
  EXPECT_EQ(streamed, want);
  const GrepHits capped = grep(t.root(), "needle", 7, 0);
  EXPECT_EQ(capped.lines, std::vector<std::string>(want.begin(), want.begin() + 7));
  EXPECT_EQ(capped.symlinks, links);
  const GrepHits none = grep(t.root(), "needle", 0, 0);
  EXPECT_TRUE(none.lines.empty());
  EXPECT_EQ(none.symlinks, links);
}

// The whole-text road must find exactly the lines the per-line road finds.
TEST(RepoLineMatcher, WholeTextAgreesWithLineByLine) {
  const char* patterns[] = {"a",         "^a",      "a$",     "^$",      "^",           "$",
                            "\\bfoo\\b", "a\\sb",   "a[^x]b", "(?s)a.b", "\\n",         "a\\s*$",
                            "x*",        "(?i)FOO", "^\\s+$", "\\Aa",    "b\\z",        "(?-m)^b",
                            "a\\Cb",     "\\Bo",    "o\\b",   "(?m:^b)", "[[:space:]]b"};
  const char* texts[] = {"",        "a",          "a\n",      "\n",
                         "\n\n",    "b\na",       "a\nb\n",   "foo\nfoo bar",
                         "a\nb",    "a b\n a\n",  "xx\n\nyy", "a\r\nb\r\n",
                         " \n\t\n", "FoO\nfoo\n", "ab\nba\n", "o\nfoo\n"};
  for (const char* p : patterns) {
    const LineMatcher m(p);
    for (const char* t : texts) {
      SCOPED_TRACE(testing::Message() << "pattern " << p << " text " << testing::PrintToString(t));
      EXPECT_EQ(m.matching_lines(t), m.matching_lines_one_by_one(t));
    }
  }
}

// Patterns with a run of plain characters take the road that looks for the run
// first; those whose runs are unsure (repeated, optional, alternatives, classes,
// flags, quoting) must still find every line the per-line road finds.
TEST(RepoLineMatcher, LiteralRoadAgreesWithLineByLine) {
  const char* patterns[] = {"needle",     "pthread_mutex_lock\\(",
                            "^#include",  "^\\s+return\\b",
                            "ab+c",       "ab*c",
                            "ab?c",       "ab{0,2}c",
                            "a(b|c)d",    "ab|cd",
                            "x\\.y",      "[]a]b",
                            "[^]a]c",     "[[:alpha:]]]z",
                            "q\\Qx\\E",   "\\x41B",
                            "(?i)needle", "(?:ab)?cd",
                            "a\\sb",      "ed$",
                            "^needle$",   "(a)(b)c",
                            "é+x",        "a]b"};
  const char* texts[] = {"",
                         "needle",
                         "a needle\nneedle\n",
                         "#include <x>\n  #include\n\treturn 1;\nreturned\n",
                         "pthread_mutex_lock(&m);\r\nx\r\n",
                         "ac\nabc\nabbc\nabd\nacd\nxcd\ncd\n",
                         "x.y\nxzy\n]b\nab\nbc\nA]z\n]z\nqx\nAB\nNEEDLE\n",
                         "a b\na\tb\nabcd\nabc\nneedle\n\nneed\nle\nbed\n",
                         "éx\nééx\nx\na]b\n",
                         "needleneedle needle\nno\nneedle"};
  for (const char* p : patterns) {
    const LineMatcher m(p);
    for (const char* t : texts) {
      SCOPED_TRACE(testing::Message() << "pattern " << p << " text " << testing::PrintToString(t));
      EXPECT_EQ(m.matching_lines(t), m.matching_lines_one_by_one(t));
    }
  }
}

// The literal is looked for sixteen places at a time: a needle at every offset of a
// block, across block ends, at the text's very end, and first/last bytes that
// appear without the rest.
TEST(RepoLineMatcher, LiteralFoundAtEveryOffset) {
  const char* patterns[] = {"needle", "ne", "n", "needle\\(", "a needle"};
  for (const char* p : patterns) {
    const LineMatcher m(p);
    for (size_t pad = 0; pad < 40; ++pad) {
      for (const std::string& t :
           {std::string(pad, 'x') + "needle(\n" + std::string(pad % 7, 'e') + "n e\n",
            std::string(pad, 'n') + "ee" + std::string(pad, 'e') + "\na needle(",
            "x\n" + std::string(pad, ' ') + "a needle(" + std::string(pad, 'n')}) {
        SCOPED_TRACE(testing::Message()
                     << "pattern " << p << " text " << testing::PrintToString(t));
        EXPECT_EQ(m.matching_lines(t), m.matching_lines_one_by_one(t));
      }
    }
  }
}

// Files above the size the threads' own buffers hold are read into shared ones; a
// file of exactly the cap is still searched, and context groups reach across a
// long file's lines.
TEST(RepoGrep, LargeFilesAmongSmallOnes) {
  TempTree t;
  std::string big(300'000, 'x');
  for (size_t i = 99; i < big.size(); i += 100) big[i] = '\n';
  big += "needle at the end\n";
  t.write("a/big.txt", big);
  std::string at_cap(GREP_MAX_FILE_BYTES - 7, 'y');
  at_cap[500] = at_cap.back() = '\n';
  at_cap += "needle\n";
  t.write("b/cap.txt", at_cap);
  for (int i = 0; i < 30; ++i) t.write("c/small" + std::to_string(i) + ".txt", "needle\n");
  const GrepHits hits = grep(t.root(), "needle", 1000, 1);
  std::set<std::string> got(hits.lines.begin(), hits.lines.end());
  EXPECT_TRUE(got.count("a/big.txt:3001: needle at the end")) << testing::PrintToString(got);
  EXPECT_TRUE(got.count("a/big.txt-3000- " + std::string(99, 'x')));
  EXPECT_TRUE(got.count("b/cap.txt:3: needle"));
  EXPECT_TRUE(got.count("b/cap.txt-2- " + std::string(200, 'y')));
  EXPECT_TRUE(got.count("c/small29.txt:1: needle"));
}

// More large files than the threads may hold buffers for at once: every one is read
// and found, none is lost or hangs waiting for a buffer.
TEST(RepoGrep, ManyLargeFilesWaitForTheirBuffers) {
  TempTree t;
  std::string body(270'000, 'z');
  for (size_t i = 99; i < body.size(); i += 100) body[i] = '\n';
  std::set<std::string> want;
  const size_t files = 3 * search_threads();
  for (size_t i = 0; i < files; ++i) {
    const std::string path = "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt";
    t.write(path, body + "needle " + std::to_string(i) + "\n");
    want.insert(path + ":2701: needle " + std::to_string(i));
  }
  const GrepHits hits = grep(t.root(), "needle", 1000, 0);
  EXPECT_EQ(std::set<std::string>(hits.lines.begin(), hits.lines.end()), want);
  EXPECT_EQ(hits.lines.size(), files);
}

}  // namespace
}  // namespace zentrivo::repo
