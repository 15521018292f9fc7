#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.hpp"
#include "platform/log.hpp"
#include "review/prepare_diff.hpp"

namespace zentrivo::diff {
namespace {

using Paths = std::vector<std::string>;

// A git section for `path` of exactly `chars` characters.
std::string section(const std::string& path, size_t chars) {
  std::string head = "diff --git a/" + path + " b/" + path + "\n";
  EXPECT_GE(chars, head.size() + 2);
  return head + "+" + std::string(chars - head.size() - 2, 'x') + "\n";
}

std::string new_file(const std::string& path, size_t added_lines, const std::string& extra = {}) {
  std::string s = "diff --git a/" + path + " b/" + path + "\nnew file mode 100644\n" + extra;
  if (added_lines) {
    s += "--- /dev/null\n+++ b/" + path + "\n@@ -0,0 +1," + std::to_string(added_lines) + " @@\n";
    for (size_t i = 0; i < added_lines; ++i) s += i == 0 ? "+++ looks like a header\n" : "+l\n";
  }
  return s;
}

TEST(DiffPrepare, KindRankTable) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"src/main.rs", 2},
      {"", 2},
      {"src/foo_test.go", 1},
      {"web/Button_SPEC.tsx", 1},
      {"a/__snapshots__/x.snap", 1},
      {"tests/fixtures/a.json", 1},
      {"README.md", 0},
      {"notes.TXT", 0},
      {"docs/x.rs", 0},
      {"a/docs/b.rs", 0},
      {"Cargo.lock", 0},
      {"package.json", 0},
      {"web/package.json", 2},
      {"latest/main.rs", 1},  // "test" anywhere
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(file_kind_rank(path), want);
  }
}

TEST(DiffPrepare, BundleKeyTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"src/foo.rs", "src/foo"},
      {"src/foo_test.rs", "src/foo"},
      {"src/Foo_spec.ts", "src/foo"},
      {"src/test_foo.py", "src/foo"},
      {"locales/messages.fr.json", "locales/messages"},
      {"locales/messages.json", "locales/messages"},
      {"locales/messages_de.json", "locales/messages"},
      {"tests/foo.rs", "tests/foo"},
      {"README.md", "/readme"},
      {".gitignore", "/.gitignore"},
      {"Src/A.B.C", "Src/a.b"},
      {"x/a.xx.fr.json", "x/a.xx"},  // only the last separator counts
      {"x/test.rs", "x/test"},       // too short to lose a prefix or suffix
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(bundle_key(path, 0), want);
  }
  EXPECT_EQ(bundle_key("", 3), std::string(1, '\0') + "3");
}

TEST(DiffPrepare, FilterByGlobs) {
  const std::string lead = "preamble\n";
  const std::string d =
      lead + section("yarn.lock", 100) + section("src/main.rs", 100) + section("README.md", 100);
  {
    auto f = filter_diff_by_globs(d, {}, {"**/*.lock"});
    EXPECT_EQ(f.skipped, Paths{"yarn.lock"});
    EXPECT_EQ(f.text, lead + section("src/main.rs", 100) + section("README.md", 100));
  }
  {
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

struct PackCase {
  const char* name;
  std::string diff;
  uint64_t budget;
  bool bundling;
  std::string want_text;
  Paths want_omitted;
};

TEST(DiffPrepare, PackTable) {
  // Sizes in tens of characters: a.rs 60, a_test.rs 30, guide.md 20 (headers need room).
  const std::string a = section("src/a.rs", 600), at = section("src/a_test.rs", 300),
                    guide = section("docs/guide.md", 200), b = section("src/b.rs", 500),
                    big = section("src/big.rs", 3000);
  const std::string abg = a + at + guide;  // 1100 characters
  const std::vector<PackCase> cases = {
      {"within budget: unchanged", abg, 1100, true, abg, {}},
      {"bundle first, then the guide does not fit", abg, 1000, true, a + at, {"docs/guide.md"}},
      {"unbundled: same result by rank", abg, 1000, false, a + at, {"docs/guide.md"}},
      {"budget 900 keeps the bundle exactly", abg, 900, true, a + at, {"docs/guide.md"}},
      {"budget 899 splits the bundle by rank: test (rank 1) goes, guide fits",
       abg,
       899,
       true,
       a + guide,
       {"src/a_test.rs"}},
      {"smaller later groups are still tried",
       big + b + guide,
       1000,
       true,
       b + guide,
       {"src/big.rs"}},
      {"budget below every file keeps the first of the top group",
       a + at + b,
       100,
       false,
       b,
       {"src/a.rs", "src/a_test.rs"}},
      {"a single file larger than the budget stays", big, 1000, true, big, {}},
      {"a blank line before the first header does not stand in for a file",
       "\n" + big + b,
       100,
       true,
       b,
       {"src/big.rs"}},
      {"bundle members stand together in output",
       a + b + at + big,
       1400,
       true,
       a + at + b,
       {"src/big.rs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = pack_diff(c.diff, c.budget, c.bundling);
    EXPECT_EQ(p.text, c.want_text);
    EXPECT_EQ(p.omitted, c.want_omitted);
  }
}

TEST(DiffPrepare, PackBudgetBoundaryCountsCharactersAndNormalisesOnlyWhenPacking) {
  // 2-byte characters: byte length would overshoot the budget, characters do not.
  const std::string a = "diff --git a/a b/a\r\n+\xC3\xA9\xC3\xA9\r\n";  // 25 characters raw
  const std::string d = a + section("b", 30);
  EXPECT_EQ(pack_diff(d, 55, true).text, d);  // whole diff counted raw, CRs included
  auto normalised = pack_diff(d, 54, true);   // one more: sections counted normalised (53)
  EXPECT_EQ(normalised.text, "diff --git a/a b/a\n+\xC3\xA9\xC3\xA9\n" + section("b", 30));
  EXPECT_TRUE(normalised.omitted.empty());
  auto packed = pack_diff(d, 52, true);
  EXPECT_EQ(packed.text, "diff --git a/a b/a\n+\xC3\xA9\xC3\xA9\n");
  EXPECT_EQ(packed.omitted, Paths{"b"});
}

TEST(DiffPrepare, HygieneTable) {
  struct Case {
    const char* name;
    std::string diff;
    Paths vendored;
    std::vector<std::string> want_severity;
  };
  const std::string bin = "Binary files /dev/null and b/x differ\n";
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
      {"modified file", section("src/x.bin", 100) + bin, {}, {}},
      {"no git headers", "--- /dev/null\n+++ b/x\n@@ -0,0 +1 @@\n+a\n" + bin, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (const auto& h : hygiene_findings(c.diff, c.vendored)) got.push_back(h.severity);
    EXPECT_EQ(got, c.want_severity);
  }
  auto h = hygiene_findings(new_file("src/gen.rs", 1000) + new_file("bin/tool.exe", 0, bin), {});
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

namespace zentrivo::review {
namespace {

using diff::Paths;

Config base_config() {
  Config c;
  c.exclude_globs = {"**/*.lock"};
  return c;
}

TEST(ReviewPrepareDiff, ListWithMore) {
  Paths twelve;
  for (char c = 'a'; c < 'a' + 12; ++c) twelve.push_back(std::string(1, c));
  EXPECT_EQ(list_with_more(twelve, twelve.size()), "a, b, c, d, e, f, g, h, i, j, and 2 more");
  Paths ten(twelve.begin(), twelve.begin() + 10);
  EXPECT_EQ(list_with_more(ten, 10), "a, b, c, d, e, f, g, h, i, j");
  EXPECT_EQ(list_with_more({}, 0), "");
}

TEST(ReviewPrepareDiff, OmissionNotes) {
  EXPECT_FALSE(diff_omission_notes({}, {}).has_value());
  EXPECT_EQ(*diff_omission_notes({}, {"a", "b"}),
            "2 file(s) were omitted to fit the size limit and were NOT reviewed: a, b");
  EXPECT_EQ(*diff_omission_notes({"y.lock"}, {"z"}),
            "1 file(s) are excluded from the diff by this repository's configuration and are NOT "
            "shown: y.lock. They may well have been changed — do not infer from their absence "
            "that they were not updated, and do not report them as missing. 1 file(s) were "
            "omitted to fit the size limit and were NOT reviewed: z");
}

TEST(ReviewPrepareDiff, SkipsByGlobAndLogs) {
  const std::string d = diff::section("yarn.lock", 100) + diff::section("src/main.rs", 100);
  log::Capture cap;
  auto p = prepare_diff(base_config(), d);
  EXPECT_EQ(p.text, diff::section("src/main.rs", 100));
  EXPECT_TRUE(cap.contains("INFO skipped 1 file(s) by glob: [\"yarn.lock\"]"));
  ASSERT_TRUE(p.note.has_value());
  EXPECT_TRUE(p.note->starts_with("1 file(s) are excluded from the diff"));
  EXPECT_FALSE(p.truncated);
}

TEST(ReviewPrepareDiff, EverythingExcludedKeepsHygiene) {
  const std::string bin = "Binary files /dev/null and b/tool.lock differ\n";
  const std::string d = diff::new_file("tool.lock", 0, bin);
  auto p = prepare_diff(base_config(), d);
  EXPECT_EQ(p.text, "");
  EXPECT_FALSE(p.note.has_value());
  EXPECT_FALSE(p.truncated);
  ASSERT_EQ(p.hygiene_findings.size(), 1u);
  const auto& f = p.hygiene_findings[0];
  EXPECT_EQ(f.severity, "MEDIUM");
  EXPECT_EQ(f.file, "tool.lock");
  EXPECT_EQ(f.confidence, 100);
  EXPECT_FALSE(f.line.has_value());
}

TEST(ReviewPrepareDiff, InvalidExcludeSkipsNothingAndLogsOnlyTheWarning) {
  Config c;
  c.exclude_globs = {"[unclosed"};
  const std::string d = diff::section("yarn.lock", 100);
  log::Capture cap;
  auto p = prepare_diff(c, d);
  EXPECT_EQ(p.text, d);
  EXPECT_FALSE(p.note.has_value());
  for (const auto& l : cap.lines()) EXPECT_FALSE(l.starts_with("INFO")) << l;
  EXPECT_TRUE(cap.contains("WARN invalid glob pattern \"[unclosed\""));
}

TEST(ReviewPrepareDiff, PackingOmitsAndNotes) {
  Config c = base_config();
  c.max_diff_chars = 1000;
  const std::string d = diff::section("src/a.rs", 600) + diff::section("src/a_test.rs", 300) +
                        diff::section("docs/guide.md", 200);
  log::Capture cap;
  auto p = prepare_diff(c, d);
  EXPECT_EQ(p.text, diff::section("src/a.rs", 600) + diff::section("src/a_test.rs", 300));
  EXPECT_TRUE(p.truncated);
  EXPECT_EQ(p.note,
            "1 file(s) were omitted to fit the size limit and were NOT reviewed: "
            "docs/guide.md");
  EXPECT_TRUE(cap.contains(
      "INFO packed diff: omitted 1 lower-priority file(s) to fit budget: [\"docs/guide.md\"]"));
}

// Preparation takes shortcuts over the raw diff's sections; whatever the shape, the
// result must equal filtering and then packing the filtered text.
TEST(ReviewPrepareDiff, AgreesWithFilterThenPack) {
  const std::string lock = diff::section("yarn.lock", 300), a = diff::section("src/a.rs", 400),
                    b = diff::section("src/b.rs", 500), t = diff::section("src/a_test.rs", 200);
  const std::vector<std::pair<const char*, std::string>> diffs = {
      {"git sections with a lockfile", lock + a + b + t},
      {"preamble, CRLF and a lockfile",
       "From: x\r\n\r\n" + a + lock + "diff --git a/c b/c\r\n+x\r\n"},
      {"only the preamble survives", "--- a/p\n+++ b/p\n@@ -1 +1 @@\n-a\n+b\n" + lock},
      {"plain unified diff",
       "--- a/x.lock\n+++ b/x.lock\n@@ -1 +1 @@\n-a\n+b\n--- a/y\n+++ "
       "b/y\n@@ -1 +1 @@\n-a\n+" +
           std::string(600, 'y') + "\n"},
  };
  for (const auto& [name, d] : diffs) {
    for (uint64_t budget : {50u, 450u, 700u, 5000u}) {
      SCOPED_TRACE(std::string(name) + " budget " + std::to_string(budget));
      Config c = base_config();
      c.max_diff_chars = budget;
      auto got = prepare_diff(c, d);
      auto filtered = diff::filter_diff_by_globs(d, c.include_globs, c.exclude_globs);
      auto packed = diff::pack_diff(filtered.text, budget, c.file_bundling);
      EXPECT_EQ(got.text, packed.text);
      EXPECT_EQ(got.note, diff_omission_notes(filtered.skipped, packed.omitted));
      EXPECT_EQ(got.truncated, !packed.omitted.empty());
    }
  }
}

TEST(ReviewPrepareDiff, WhiteSpaceOnlyDiffIsNotReviewable) {
  auto p = prepare_diff(Config{}, " \n\t\n");
  EXPECT_EQ(p.text, " \n\t\n");
  EXPECT_FALSE(p.note.has_value());
}

}  // namespace
}  // namespace zentrivo::review
