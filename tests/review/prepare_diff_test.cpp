/*
 * Checks how a raw diff becomes the text handed to the model: files matching an exclude glob are
 * dropped, the data of binary patches is cut, and the rest is packed into max_diff_chars. The
 * tests set up a Config, pass a diff string to prepare_diff and compare the returned text, note,
 * truncated flag and hygiene findings. Tests that read the log open a Capture before the call. The
 * list and note helpers are pinned directly first, since their wording reappears in the notes of
 * the later tests.
 */
#include "review/prepare_diff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.hpp"
#include "diff/filter.hpp"
#include "diff/pack.hpp"
#include "diff/section_builders.hpp"
#include "platform/log.hpp"

namespace zentrivo::review {
namespace {

using diff::testing::binary_patch;
using diff::testing::new_file;
using diff::testing::Paths;
using diff::testing::section;

// Sets one exclude glob, so a test can get a section dropped simply by naming its file *.lock,
// even at the top level as with yarn.lock.
Config base_config() {
  Config c;
  c.exclude_globs = {"**/*.lock"};
  return c;
}

TEST(ReviewPrepareDiff, ListWithMore) {
  Paths twelve;
  for (char c = 'a'; c < 'a' + 12; ++c) twelve.push_back(std::string(1, c));
  // The second argument is the total. Ten names are written out, so a total of 12 leaves 12 - 10 =
  // 2 for the tail.
  EXPECT_EQ(list_with_more(twelve, twelve.size()), "a, b, c, d, e, f, g, h, i, j, and 2 more");
  Paths ten(twelve.begin(), twelve.begin() + 10);
  // Exactly ten is the boundary: the list is complete, so no tail is added.
  EXPECT_EQ(list_with_more(ten, 10), "a, b, c, d, e, f, g, h, i, j");
  EXPECT_EQ(list_with_more({}, 0), "");
}

TEST(ReviewPrepareDiff, OmissionNotes) {
  EXPECT_FALSE(diff_omission_notes({}, {}).has_value());
  EXPECT_EQ(*diff_omission_notes({}, {"a", "b"}),
            "2 file(s) were omitted to fit the size limit and were NOT reviewed: a, b");
  // With both kinds present the excluded files come first, then the omitted ones, joined by a
  // single space into one note.
  EXPECT_EQ(*diff_omission_notes({"y.lock"}, {"z"}),
            "1 file(s) are excluded from the diff by this repository's configuration and are NOT "
            "shown: y.lock. They may well have been changed — do not infer from their absence "
            "that they were not updated, and do not report them as missing. 1 file(s) were "
            "omitted to fit the size limit and were NOT reviewed: z");
}

TEST(ReviewPrepareDiff, SkipsByGlobAndLogs) {
  const std::string d = section("yarn.lock", 100) + section("src/main.rs", 100);
  // The capture has to be alive before prepare_diff runs, or the INFO line would not be in it.
  platform::log::Capture cap;
  auto p = prepare_diff(base_config(), d);
  EXPECT_EQ(p.text, section("src/main.rs", 100));
  EXPECT_TRUE(cap.contains("INFO skipped 1 file(s) by glob: [\"yarn.lock\"]"));
  ASSERT_TRUE(p.note.has_value());
  EXPECT_TRUE(p.note->starts_with("1 file(s) are excluded from the diff"));
  // Dropping a file by glob does not count as truncation; the flag concerns only files left out
  // for size.
  EXPECT_FALSE(p.truncated);
}

// Hygiene findings do not depend on the globs: tool.lock is excluded from the text, yet its new
// binary file is still reported.
TEST(ReviewPrepareDiff, EverythingExcludedKeepsHygiene) {
  const std::string bin = "Binary files /dev/null and b/tool.lock differ\n";
  const std::string d = new_file("tool.lock", 0, bin);
  auto p = prepare_diff(base_config(), d);
  EXPECT_EQ(p.text, "");
  // An excluded file normally produces a note, but with no text left there is nothing for the note
  // to accompany.
  EXPECT_FALSE(p.note.has_value());
  EXPECT_FALSE(p.truncated);
  ASSERT_EQ(p.hygiene_findings.size(), 1u);
  const auto& f = p.hygiene_findings[0];
  EXPECT_EQ(f.severity, "MEDIUM");
  EXPECT_EQ(f.file, "tool.lock");
  EXPECT_EQ(f.confidence, 100);
  EXPECT_FALSE(f.line.has_value());
}

// A pattern that cannot be parsed matches nothing, so the diff comes back whole. With zero files
// skipped, the INFO line about skipping must not appear either.
TEST(ReviewPrepareDiff, InvalidExcludeSkipsNothingAndLogsOnlyTheWarning) {
  Config c;
  c.exclude_globs = {"[unclosed"};
  const std::string d = section("yarn.lock", 100);
  platform::log::Capture cap;
  auto p = prepare_diff(c, d);
  EXPECT_EQ(p.text, d);
  EXPECT_FALSE(p.note.has_value());
  for (const auto& l : cap.lines()) EXPECT_FALSE(l.starts_with("INFO")) << l;
  EXPECT_TRUE(cap.contains("WARN invalid glob pattern \"[unclosed\""));
}

TEST(ReviewPrepareDiff, PackingOmitsAndNotes) {
  Config c = base_config();
  c.max_diff_chars = 1000;
  // The sizes passed here give 600 + 300 = 900 for the two sources; another 200 for the guide
  // would go past the budget of 1000.
  const std::string d =
      section("src/a.rs", 600) + section("src/a_test.rs", 300) + section("docs/guide.md", 200);
  platform::log::Capture cap;
  auto p = prepare_diff(c, d);
  EXPECT_EQ(p.text, section("src/a.rs", 600) + section("src/a_test.rs", 300));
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
  const std::string lock = section("yarn.lock", 300), a = section("src/a.rs", 400),
                    b = section("src/b.rs", 500), t = section("src/a_test.rs", 200);
  // The shapes vary where one section ends and the next begins: git headers, text ahead of the
  // first header, CRLF line ends, and a diff with only ---/+++ headers.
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
    // 50 is smaller than each generated section, 5000 is larger than any of these diffs, and the
    // two values between force a choice among sections.
    for (uint64_t budget : {50u, 450u, 700u, 5000u}) {
      SCOPED_TRACE(std::string(name) + " budget " + std::to_string(budget));
      Config c = base_config();
      c.max_diff_chars = budget;
      auto got = prepare_diff(c, d);
      // The reference result runs both steps separately, with packing seeing only the filtered
      // text. A change to prepare_diff that alters text, note or flag in any shape shows up
      // against it.
      auto filtered = diff::filter_diff_by_globs(d, c.include_globs, c.exclude_globs);
      auto packed = diff::pack_diff(filtered.text, budget, c.file_bundling);
      EXPECT_EQ(got.text, packed.text);
      EXPECT_EQ(got.note, diff_omission_notes(filtered.skipped, packed.omitted));
      EXPECT_EQ(got.truncated, !packed.omitted.empty());
    }
  }
}

// A binary patch's data is not text for the model: the section shows its header
// lines up to "GIT binary patch" and counts only those against the budget, and the
// rest of a diff within the budget comes back as it stands.
TEST(ReviewPrepareDiff, BinaryPatchDataIsNeverShown) {
  const std::string head = "diff --git a/bin/tool.exe b/bin/tool.exe\nnew file mode 100644\n";
  const std::string tool = new_file("bin/tool.exe", 0, binary_patch(300));
  // These header lines come to 102 characters. Added to the 200 asked for in section a, they stay
  // under the budget of 400 used below, which is why the patch data must be cut before the size is
  // measured.
  const std::string shown = head + "index 0000000..4e3b2c1\nGIT binary patch\n";
  const std::string crlf = "diff --git a/c b/c\r\n+x\r\n";
  const std::string a = section("src/a.rs", 200);
  struct Case {
    const char* name;
    std::string diff;
    uint64_t budget;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"within the budget", crlf + tool + a, 100000, crlf + shown + a},
      {"within the budget only without the data", a + tool, 400, a + shown},
      {"packed", a + tool + section("docs/x.md", 300), 400, a + shown},
      {"the data of a format-patch mail's last file",
       "From: a <a@example.invalid>\nSubject: [PATCH] tool\n\n---\n" + a + tool + "-- \n2.39.2\n\n",
       100000, "From: a <a@example.invalid>\nSubject: [PATCH] tool\n\n---\n" + a + shown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = base_config();
    config.max_diff_chars = c.budget;
    platform::log::Capture quiet;
    auto p = prepare_diff(config, c.diff);
    EXPECT_EQ(p.text, c.want);
    EXPECT_EQ(p.text.find("zcmV"), std::string::npos);
    // Cutting the data must not lose the finding about the binary itself: each case contains tool
    // once and so yields exactly one. The assertion also guards the index on the next line.
    ASSERT_EQ(p.hygiene_findings.size(), 1u);
    EXPECT_EQ(p.hygiene_findings[0].severity, "MEDIUM");
  }
}

// A diff of nothing but white space is passed through unchanged rather than emptied, and no note
// is attached.
TEST(ReviewPrepareDiff, WhiteSpaceOnlyDiffIsNotReviewable) {
  auto p = prepare_diff(Config{}, " \n\t\n");
  EXPECT_EQ(p.text, " \n\t\n");
  EXPECT_FALSE(p.note.has_value());
}

}  // namespace
}  // namespace zentrivo::review
