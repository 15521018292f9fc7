/*
 * Pins how diff text is cut into file sections and how its hunk lines are numbered. The DiffSplit
 * tests compare the owning sections with the spans that point into the same text, then cover the
 * helpers for character counts, hunk headers and quoted names. The DiffLineMaps tests feed diffs
 * to four maps keyed by path, which number the new side of a file and pair it with the old side.
 * Both halves depend on the same rule: a hunk's counts decide whether a line is content or the
 * next file's header.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "diff/diff.hpp"

namespace zentrivo::diff {
namespace {

using Sections = std::vector<DiffSection>;

// The expected sections stand in diff order, and an empty path marks text that belongs to no named
// file, such as a preamble or a plain deletion.
struct SplitCase {
  const char* name;
  std::string diff;
  Sections want;
};

// A CR goes away just where a line feed follows it: the CRLF row ends in "+b\r" without one, so
// its CR stays and a line feed is added. Input without any header is the exception and comes back
// untouched, with neither change made.
TEST(DiffSplit, SectionsTable) {
  const std::vector<SplitCase> cases = {
      {"empty diff", "", {{"", ""}}},
      {"not a diff at all keeps the input verbatim", "hello\r\nworld", {{"", "hello\r\nworld"}}},
      {"git sections, rename takes the new name",
       "diff --git a/old.rs b/new.rs\nsimilarity index 90%\nrename from old.rs\nrename to "
       "new.rs\ndiff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n",
       {{"new.rs",
         "diff --git a/old.rs b/new.rs\nsimilarity index 90%\nrename from old.rs\nrename to "
         "new.rs\n"},
        {"x", "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n"}}},
      {"deleted file keeps its own name",
       "diff --git a/gone.txt b/gone.txt\ndeleted file mode 100644\n--- a/gone.txt\n+++ "
       "/dev/null\n@@ -1 +0,0 @@\n-x\n",
       {{"gone.txt",
         "diff --git a/gone.txt b/gone.txt\ndeleted file mode 100644\n--- a/gone.txt\n+++ "
         "/dev/null\n@@ -1 +0,0 @@\n-x\n"}}},
      {"a path containing \" b/\" keeps everything after the first",
       "diff --git a/x b/y b/z\n",
       {{"y b/z", "diff --git a/x b/y b/z\n"}}},
      {"preamble before the first header is a leading section",
       "From: someone\nSubject: x\n\ndiff --git a/a b/a\n+++ b/a\n",
       {{"", "From: someone\nSubject: x\n\n"}, {"a", "diff --git a/a b/a\n+++ b/a\n"}}},
      {"a single empty preamble line joins to the empty text",
       "\ndiff --git a/a b/a\n",
       {{"", ""}, {"a", "diff --git a/a b/a\n"}}},
      {"plain unified diff: starts at the --- lines, b/ optional, /dev/null empty",
       "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-1\n+2\n--- y\n+++ y\n@@ -1 +1 @@\n-1\n+2\n--- "
       "a/z\n+++ /dev/null\n@@ -1 +0,0 @@\n-1\n",
       {{"x", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-1\n+2\n"},
        {"y", "--- y\n+++ y\n@@ -1 +1 @@\n-1\n+2\n"},
        {"", "--- a/z\n+++ /dev/null\n@@ -1 +0,0 @@\n-1\n"}}},
      {"+++ without a --- line before it starts its own section",
       "junk\n+++ b/only\n@@ -0,0 +1 @@\n+x",
       {{"", "junk\n"}, {"only", "+++ b/only\n@@ -0,0 +1 @@\n+x\n"}}},
      {"CRLF line ends are normalised and the last section gets a final line feed",
       "diff --git a/w b/w\r\n--- a/w\r\n+++ b/w\r\n@@ -1 +1 @@\r\n-a\r\n+b\r",
       {{"w", "diff --git a/w b/w\n--- a/w\n+++ b/w\n@@ -1 +1 @@\n-a\n+b\r\n"}}},
      {"C-quoted paths are unquoted",
       "diff --git \"a/caf\\303\\251.txt\" \"b/caf\\303\\251.txt\"\nnew file mode 100644\n",
       {{"caf\xC3\xA9.txt",
         "diff --git \"a/caf\\303\\251.txt\" \"b/caf\\303\\251.txt\"\nnew file mode 100644\n"}}},
      {"a quoted old side containing \" b/\" does not split the name",
       "diff --git \"a/x b/y\\t\" \"b/x b/y\\t\"\n",
       {{"x b/y\t", "diff --git \"a/x b/y\\t\" \"b/x b/y\\t\"\n"}}},
      {"quoted path from the +++ line when the header has none",
       "--- \"a/tab\\there\"\n+++ \"b/tab\\there\"\n",
       {{"tab\there", "--- \"a/tab\\there\"\n+++ \"b/tab\\there\"\n"}}},
      {"an added line starting with ++ inside a counted hunk is content",
       "--- a/c\n+++ b/c\n@@ -0,0 +2 @@\n+++ counter\n+x\n",
       {{"c", "--- a/c\n+++ b/c\n@@ -0,0 +2 @@\n+++ counter\n+x\n"}}},
      {"mode-only change and binary lines",
       "diff --git a/run.sh b/run.sh\nold mode 100644\nnew mode 100755\ndiff --git a/i.png "
       "b/i.png\nnew file mode 100644\nBinary files /dev/null and b/i.png differ\n",
       {{"run.sh", "diff --git a/run.sh b/run.sh\nold mode 100644\nnew mode 100755\n"},
        {"i.png",
         "diff --git a/i.png b/i.png\nnew file mode 100644\nBinary files /dev/null and b/i.png "
         "differ\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_diff(c.diff), c.want);
    // The span form agrees with the owning form, including character counts.
    auto spans = split_spans(c.diff);
    // The sizes must agree before the loop, since it indexes both vectors with the same i.
    ASSERT_EQ(spans.size(), c.want.size());
    for (size_t i = 0; i < spans.size(); ++i) {
      // Comparing a character count with a byte size works here because every expected text is
      // ASCII; the accented names appear in them as octal escapes. A row with raw multi-byte text
      // would need text::char_count instead.
      EXPECT_EQ(section_char_count(c.diff, spans[i]), c.want[i].text.size());
    }
  }
}

TEST(DiffSplit, CharacterCountsCountCodePoints) {
  std::string d = "diff --git a/u b/u\r\n+\xC3\xA9\xE2\x82\xAC";
  auto spans = split_spans(d);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(section_text(d, spans[0]), "diff --git a/u b/u\n+\xC3\xA9\xE2\x82\xAC\n");
  // The sum is the 18-character header, its line feed, the plus sign with two multi-byte
  // characters, and a final line feed that the input lacks. The CR adds nothing.
  EXPECT_EQ(section_char_count(d, spans[0]), 18u + 1 + 3 + 1);

  // Characters are counted as the lines are found, in blocks of bytes: wherever a
  // section starts or ends within them, and whether or not the last line has a line
  // feed, each count is its text's.
  for (size_t pad = 0; pad < 140; ++pad) {
    // One ending stops inside the header line itself, the other after an added line, and both
    // finish on a two-byte character.
    for (const char* last : {"diff --git a/\xC3\xA9 b/\xC3\xA9", "diff --git a/z b/z\n+\xC3\xA9"}) {
      const std::string diff =
          "diff --git a/x b/x\n+" + std::string(pad, 'a') + "\xE2\x82\xAC\r\n+\xC3\xA9\n" + last;
      SCOPED_TRACE(diff);
      for (const auto& span : split_spans(diff))
        EXPECT_EQ(section_char_count(diff, span), text::char_count(section_text(diff, span)));
    }
  }
}

TEST(DiffSplit, FastCharacterCountAgreesWithTextHelper) {
  std::string bytes;
  // A fixed seed gives the same bytes in each run. The unsigned product wraps by definition, and
  // the top byte is taken because the low bits of such a generator repeat after short periods. The
  // bytes are mostly not valid UTF-8, so both counters must also agree on malformed text.
  uint32_t x = 12345;
  for (int i = 0; i < 4099; ++i) {
    x = x * 1103515245u + 12345u;
    bytes.push_back(static_cast<char>(x >> 24));
  }
  // The lengths cover nothing at all, the values on either side of 8, and two that leave a
  // remainder when divided by 8: 63 leaves 7 and 4099 leaves 3.
  for (size_t len : {0u, 1u, 7u, 8u, 9u, 63u, 4099u}) {
    std::string_view s(bytes.data(), len);
    EXPECT_EQ(count_chars(s), text::char_count(s)) << len;
  }
  // That is 4 for the accented word, 1 for the space, 1 for the four-byte character and 14 for the
  // rest.
  EXPECT_EQ(count_chars("caf\xC3\xA9 \xF0\x9F\xA4\x96 and more text"), 20u);
}

// The marker picks the side to read. A result of 0 is ambiguous for callers: it is the real start
// of the old side in "@@ -0,0 +1 @@", and also the answer for a header without numbers or with one
// too large for 64 bits.
TEST(DiffSplit, HunkStart) {
  struct Case {
    std::string line;
    char marker;
    uint64_t want;
  };
  const std::vector<Case> cases = {
      {"@@ -12,7 +14,9 @@ fn main()", '+', 14},
      {"@@ -12,7 +14,9 @@ fn main()", '-', 12},
      {"@@ -0,0 +1 @@", '+', 1},
      {"@@ -0,0 +1 @@", '-', 0},
      {"@@ bogus @@", '+', 0},
      {"@@ -99999999999999999999999 +1 @@", '-', 0},
      {"@@", '+', 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " " + c.marker);
    EXPECT_EQ(hunk_start(c.line, c.marker), c.want);
  }
}

// One header line is enough, wherever it stands in the text and with either line end. The commit
// message stays false because its "---" comes in the middle of an indented line.
TEST(DiffSplit, LooksLikeDiffNeedsAFileOrHunkHeader) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"diff --git a/x b/x\nindex 1..2\n", true},
      {"--- a/x\n+++ b/x\n", true},
      {"+++ b/x\r\n", true},
      {"note\n@@ -1 +1 @@\n-a\n+b", true},
      {"commit 0123abcd\nAuthor: A <a@example.com>\n\n    fix: --- the parser\n", false},
      {"---\n+++\n@@\n", false},  // header markers without what follows them
      {"", false},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(looks_like_diff(text), want);
  }
}

// Escapes are decoded to bytes, so \303\251 becomes the two bytes of one accented letter. Without
// both quotes the text is returned as it came, opening quote and backslash included.
TEST(DiffSplit, UnquotePath) {
  EXPECT_EQ(unquote_path("\"a/caf\\303\\251\""), "a/caf\xC3\xA9");
  EXPECT_EQ(unquote_path("\"q\\\"uote\\\\\""), "q\"uote\\");
  EXPECT_EQ(unquote_path("plain"), "plain");
  EXPECT_EQ(unquote_path("\"unterminated"), "\"unterminated");
  EXPECT_EQ(unquote_path("\"trailing\\"), "\"trailing\\");
}

// ---- line maps ----------------------------------------------------------------

TEST(DiffLineMaps, EmptyDiffHasNoEntries) {
  // The maps differ from split_diff here, which answers an empty diff with one empty section.
  EXPECT_TRUE(commentable_lines_by_file("").empty());
  EXPECT_TRUE(added_lines_by_file("").empty());
  EXPECT_TRUE(new_side_lines_by_file("").empty());
  EXPECT_TRUE(line_pairs_by_file("").empty());
}

TEST(DiffLineMaps, ContextAddedAndPairs) {
  const std::string d =
      "diff --git a/f.rs b/f.rs\n"
      "--- a/f.rs\n"
      "+++ b/f.rs\n"
      "@@ -10,2 +10,3 @@ fn x()\n"
      " a\n"
      "+b\n"
      " c\n"
      "@@ -20,2 +21,2 @@\n"
      "-old\n"
      "+new\r\n"
      "\\ No newline at end of file\n"
      " tail\n";
  // The hunk headers restart the numbering: 10 to 12 in the first, 21 and 22 in the second. The
  // removed line and the "No newline" marker take no new-side number, or the tail would not be 22.
  EXPECT_EQ(commentable_lines_by_file(d).at("f.rs"), (std::set<uint64_t>{10, 11, 12, 21, 22}));
  EXPECT_EQ(added_lines_by_file(d).at("f.rs"), (std::set<uint64_t>{11, 21}));
  auto texts = new_side_lines_by_file(d).at("f.rs");
  EXPECT_EQ(texts, (std::map<uint64_t, std::string>{
                       {10, "a"}, {11, "b"}, {12, "c"}, {21, "new"}, {22, "tail"}}));
  // A pair holds the next old-side number and whether the line was added. After " a" the old side
  // stands at 11, so the added b gets {11, true} without using it up and c gets {11, false}. In
  // the second hunk "-old" uses 20, which leaves 21 for both lines after it.
  auto pairs = line_pairs_by_file(d).at("f.rs");
  EXPECT_EQ(pairs, (std::map<uint64_t, LinePair>{{10, {10, false}},
                                                 {11, {11, true}},
                                                 {12, {11, false}},
                                                 {21, {21, true}},
                                                 {22, {21, false}}}));
}

TEST(DiffLineMaps, AddedOnlyFilePairsWithZero) {
  const std::string d = "--- /dev/null\n+++ b/n\n@@ -0,0 +1,3 @@\n+\n+x\n+y\n";
  // The old side starts at 0 and no line moves it on, so the three added lines share that number.
  EXPECT_EQ(line_pairs_by_file(d).at("n"),
            (std::map<uint64_t, LinePair>{{1, {0, true}}, {2, {0, true}}, {3, {0, true}}}));
  // An added line with nothing after its plus sign is still recorded, with an empty text.
  EXPECT_EQ(new_side_lines_by_file(d).at("n").at(1), "");
}

TEST(DiffLineMaps, DeletedFileRecordsNothing) {
  const std::string d =
      "diff --git a/gone b/gone\ndeleted file mode 100644\n--- a/gone\n+++ /dev/null\n@@ -1,2 "
      "+0,0 @@\n-x\n-y\n";
  // The header names a path, but removed lines have no new-side number, so not even an empty entry
  // appears.
  EXPECT_TRUE(commentable_lines_by_file(d).empty());
}

TEST(DiffLineMaps, PlusPlusContentInsideHunkStaysInItsFile) {
  // "+++ counter" is an added line (the hunk still owes two new-side lines), so the
  // lines after it keep belonging to c.txt.
  const std::string d =
      "diff --git a/c.txt b/c.txt\n--- a/c.txt\n+++ b/c.txt\n@@ -1 +1,3 @@\n ctx\n+++ counter\n+"
      "after\ndiff --git a/d b/d\n--- a/d\n+++ b/d\n@@ -5 +5 @@\n-q\n+r\n";
  auto texts = new_side_lines_by_file(d);
  EXPECT_EQ(texts.at("c.txt"),
            (std::map<uint64_t, std::string>{{1, "ctx"}, {2, "++ counter"}, {3, "after"}}));
  EXPECT_EQ(texts.at("d"), (std::map<uint64_t, std::string>{{5, "r"}}));
  // Had the added line been read as a file header, the line after it would be filed under this
  // name.
  EXPECT_EQ(texts.count("counter"), 0u);
}

TEST(DiffLineMaps, MalformedAndTruncatedHunks) {
  struct Case {
    const char* name;
    std::string diff;
    std::set<uint64_t> want;
  };
  const std::vector<Case> cases = {
      // No numbers: the walk is line by line from 0.
      {"header without numbers", "+++ b/f\n@@ bogus @@\n+a\n+b\n", {0, 1}},
      // Counts say 5 but the file ends after 2 lines.
      {"truncated hunk", "+++ b/f\n@@ -1,5 +1,5 @@\n a\n+b", {1, 2}},
      // A hunk cut short by the next file's header.
      {"hunk ended by next header",
       "diff --git a/f b/f\n+++ b/f\n@@ -1,4 +1,4 @@\n a\ndiff --git a/g b/g\n+++ b/g\n@@ -1 +1 "
       "@@\n+z\n",
       {1}},
      // Lines past the hunk's counts are still read line by line.
      {"lines past the counts", "+++ b/f\n@@ -1 +1 @@\n+a\n+b\n", {1, 2}},
      // An empty line within a hunk's counts is a context line; " c" is past them.
      {"empty line inside a hunk", "+++ b/f\n@@ -1,3 +1,3 @@\n a\n\n b\n c\n", {1, 2, 3, 4}},
      {"content before any file header", "@@ -1 +1 @@\n+a\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = commentable_lines_by_file(c.diff);
    // The last row has no entry for "f", where at() would throw; a missing entry counts as the
    // empty set.
    std::set<uint64_t> got = m.count("f") ? m.at("f") : std::set<uint64_t>{};
    EXPECT_EQ(got, c.want);
  }
}

// git with diff.suppressBlankEmpty, and editors that strip trailing blanks, write a
// blank context line as an empty line; it keeps its place in the hunk's counts.
TEST(DiffLineMaps, EmptyLineWithinTheCountsIsAContextLine) {
  struct Case {
    const char* name;
    std::string diff;
    std::map<std::string, std::map<uint64_t, LinePair>> want;
  };
  const std::vector<Case> cases = {
      {"a blank context line before the change",
       "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,4 +1,4 @@\n a\n\n-b\n+B\n c\n",
       {{"f", {{1, {1, false}}, {2, {2, false}}, {3, {4, true}}, {4, {4, false}}}}}},
      {"with a carriage return",
       "+++ b/f\n@@ -1,2 +1,2 @@\r\n\r\n-a\r\n+A\r\n",
       {{"f", {{1, {1, false}}, {2, {3, true}}}}}},
      // Without git headers the next file's "---"/"+++" lines start that file
      // instead of finishing the previous hunk's counts.
      {"plain diff: the next file keeps its headers",
       "--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n a\n\n-b\n+c\n--- a/g\n+++ b/g\n@@ -7 +7 @@\n-x\n+y\n",
       {{"f", {{1, {1, false}}, {2, {2, false}}, {3, {4, true}}}}, {"g", {{7, {8, true}}}}}},
      // Past the counts, and under a header without counts, an empty line is nothing.
      {"past the counts",
       "+++ b/f\n@@ -1 +1 @@\n a\n\n+b\n",
       {{"f", {{1, {1, false}}, {2, {2, true}}}}}},
      {"header without counts",
       "+++ b/f\n@@ -1 +1 bogus\n a\n\n+b\n",
       {{"f", {{1, {1, false}}, {2, {2, true}}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    using Ordered = std::map<std::string, std::map<uint64_t, LinePair>>;
    // Copied into an ordered map, so the comparison does not depend on how LinePairs stores its
    // paths.
    LinePairs got = line_pairs_by_file(c.diff);
    EXPECT_EQ(Ordered(got.begin(), got.end()), c.want);
  }
  // The rows are picked by position here and below, so a row inserted before them would change
  // what these checks read.
  auto texts = new_side_lines_by_file(cases[0].diff).at("f");
  EXPECT_EQ(texts, (std::map<uint64_t, std::string>{{1, "a"}, {2, ""}, {3, "B"}, {4, "c"}}));
  std::vector<std::string> paths;
  // In this row a, the blank, "-b" and "+c" use up three lines on each side. If the blank were not
  // counted, the hunk would still owe one line per side and would take in the "---" and "+++"
  // lines of g.
  for (const auto& s : split_diff(cases[2].diff)) paths.push_back(s.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"f", "g"}));
}

TEST(DiffLineMaps, QuotedPathsKeyTheMaps) {
  const std::string d =
      "diff --git \"a/caf\\303\\251\" \"b/caf\\303\\251\"\n--- \"a/caf\\303\\251\"\n+++ "
      "\"b/caf\\303\\251\"\n@@ -0,0 +1 @@\n+x\n";
  // The key is the decoded name without its b/ prefix, the same one split_diff reports, so results
  // of the two can be joined by path.
  EXPECT_EQ(added_lines_by_file(d).count("caf\xC3\xA9"), 1u);
  EXPECT_EQ(split_diff(d).at(0).path, "caf\xC3\xA9");
}

TEST(DiffLineMaps, HostileInputNeverCrashes) {
  // Ten mebibytes in a single line, to show that a line's length has no small limit.
  std::string big(10 * 1024 * 1024, 'x');
  std::vector<std::string> inputs = {
      "+++ ",
      "@@",
      "@@ -1,99999999999999999999 +1,2 @@\n+a\n",
      "\xFF\xFE\x00+++ b/\xC3\n@@ -1 +1 @@\n+\xFF\n",
      "+++ b/f\n@@ -1 +1 @@\n+" + big,
      "diff --git \"a/\\",
      "diff --git \n+++ \"\n",
      std::string("\0\0\n\0", 4),
  };
  for (const auto& in : inputs) {
    auto secs = split_diff(in);
    // Even input without a usable header gives at least one section. The maps' results are
    // dropped, as their contents do not matter for these inputs.
    EXPECT_FALSE(secs.empty());
    (void)commentable_lines_by_file(in);
    (void)line_pairs_by_file(in);
    (void)new_side_lines_by_file(in);
  }
  // The long line comes back whole: its plus sign is gone, and the missing final line feed costs
  // no character.
  EXPECT_EQ(new_side_lines_by_file("+++ b/f\n@@ -1 +1 @@\n+" + big).at("f").at(1).size(),
            big.size());
}

}  // namespace
}  // namespace zentrivo::diff
