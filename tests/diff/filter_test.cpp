/*
 * Checks two passes over a diff text: glob filtering, which drops whole file sections and reports
 * their paths, and hygiene checks, which turn newly added files into findings. The inputs are
 * strings assembled by section builders, so the expected text can be built from the same pieces
 * and compared exactly.
 */
#include "diff/filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/section_builders.hpp"

namespace zentrivo::diff {
namespace {

using testing::binary_patch;
using testing::new_file;
using testing::Paths;
using testing::section;

TEST(DiffFilter, FilterByGlobs) {
  const std::string lead = "preamble\n";
  const std::string d =
      lead + section("yarn.lock", 100) + section("src/main.rs", 100) + section("README.md", 100);
  {
    // An empty include list admits every path, so the exclude list alone decides here.
    auto f = filter_diff_by_globs(d, {}, {"**/*.lock"});
    EXPECT_EQ(f.skipped, Paths{"yarn.lock"});
    EXPECT_EQ(f.text, lead + section("src/main.rs", 100) + section("README.md", 100));
  }
  {
    // With an include list, a path matching none of its patterns is skipped. Skipped paths keep
    // diff order, and the preamble survives because it belongs to no section.
    auto f = filter_diff_by_globs(d, {"src/**"}, {});
    EXPECT_EQ(f.skipped, (Paths{"yarn.lock", "README.md"}));
    EXPECT_EQ(f.text, lead + section("src/main.rs", 100));
  }
  // Nothing skipped: the input comes back byte for byte (CRs included).
  std::string crlf = "diff --git a/a b/a\r\n+x\r\n";
  EXPECT_EQ(filter_diff_by_globs(crlf, {}, {"*.lock"}).text, crlf);
  // An unclosed class disables both lists.
  auto f = filter_diff_by_globs(d, {"src/**"}, {"["});
  EXPECT_TRUE(f.skipped.empty());
  EXPECT_EQ(f.text, d);
}

TEST(DiffFilter, HygieneTable) {
  // An empty `vendored` selects the built-in directory names; an empty `want_severity` means no
  // finding.
  struct Case {
    const char* name;
    std::string diff;
    Paths vendored;
    std::vector<std::string> want_severity;
  };
  const std::string bin = "Binary files /dev/null and b/x differ\n";
  // The line threshold is inclusive: 999 gives nothing, 1000 gives LOW. The modified-file rows
  // reuse `bin`, whose text mentions /dev/null, so that line alone must not mark a file as new.
  const std::vector<Case> cases = {
      {"999 added lines", new_file("src/gen.rs", 999), {}, {}},
      {"1000 added lines (one reads like a header)", new_file("src/gen.rs", 1000), {}, {"LOW"}},
      {"new image", new_file("assets/Logo.PNG", 0, bin), {}, {}},
      {"new executable", new_file("bin/tool.exe", 0, bin), {}, {"MEDIUM"}},
      {"vendored by built-in names", new_file("vendor/tool.exe", 0, bin), {}, {}},
      {"a set vendored list replaces the names",
       new_file("vendor/tool.exe", 0, bin),
       {"x/**"},
       {"MEDIUM"}},
      {"new executable as a GIT binary patch",
       new_file("bin/tool.exe", 0, binary_patch(3)),
       {},
       {"MEDIUM"}},
      {"new font as a GIT binary patch", new_file("fonts/a.woff2", 0, binary_patch(3)), {}, {}},
      {"modified file", section("src/x.bin", 100) + bin, {}, {}},
      {"modified file as a GIT binary patch", section("src/x.bin", 100) + binary_patch(3), {}, {}},
      {"no git headers", "--- /dev/null\n+++ b/x\n@@ -0,0 +1 @@\n+a\n" + bin, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (const auto& h : hygiene_findings(c.diff, c.vendored)) got.push_back(h.severity);
    EXPECT_EQ(got, c.want_severity);
  }
  auto h = hygiene_findings(new_file("src/gen.rs", 1000) + new_file("bin/tool.exe", 0, bin), {});
  // Must be fatal, since the indexing below needs both elements. Findings follow the order of the
  // sections in the diff.
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].body,
            "`src/gen.rs` adds 1000 lines in a single new file. If this is generated or vendored "
            "output it shouldn't be committed. Fix: confirm it's hand-written; otherwise "
            "`.gitignore` or exclude it.");
  EXPECT_EQ(h[1].body,
            "A binary file `bin/tool.exe` was added in this change — binaries bloat the repo "
            "permanently and are invisible in a normal diff view. Fix: drop it from the commit "
            "(`.gitignore`, Git LFS, or a release asset) unless it is intentional.");
}

}  // namespace
}  // namespace zentrivo::diff
