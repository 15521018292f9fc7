// Random diffs made of the lines that trip parsers up (headers inside hunks, CRs,
// quoted names, truncated hunks, binary markers), checked against invariants that
// tie the splitter, the packer and the preparation together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/text.hpp"
#include "diff/diff.hpp"
#include "diff/filter.hpp"
#include "diff/pack.hpp"
#include "platform/log.hpp"
#include "review/prepare_diff.hpp"

namespace zentrivo::diff {
namespace {

std::string random_diff(uint64_t& seed) {
  static const std::vector<std::string> kLines = {
      "diff --git a/src/x.rs b/src/x.rs",
      "diff --git \"a/caf\\303\\251\" \"b/caf\\303\\251\"",
      "diff --git a/y.lock b/y.lock",
      "new file mode 100644",
      "Binary files /dev/null and b/bin/t.exe differ",
      "--- a/src/x.rs",
      "+++ b/src/x.rs",
      "+++ /dev/null",
      "+++ \"b/q\\tz\"",
      "@@ -1,3 +1,4 @@ fn f()",
      "@@ -0,0 +1 @@",
      "@@ -5 +5,0 @@",
      "@@ broken",
      " context",
      "+added",
      "+++ counter",
      "-removed",
      "--- looks like a header",
      "\\ No newline at end of file",
      "",
      "\r",
      "caf\xC3\xA9 \xFF\xFE",
  };
  auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<size_t>(seed >> 33);
  };
  std::string d;
  size_t n = next() % 40;
  for (size_t i = 0; i < n; ++i) {
    d += kLines[next() % kLines.size()];
    d += next() % 5 == 0 ? "\r\n" : "\n";
  }
  if (next() % 3 == 0 && !d.empty()) d.pop_back();  // no final line feed
  return d;
}

std::string normalised(std::string_view d) {
  std::string out;
  for_each_line(d, [&](std::string_view l) {
    out.append(l);
    out.push_back('\n');
  });
  return out;
}

TEST(DiffProperty, RandomDiffsKeepTheInvariants) {
  platform::log::Capture quiet;  // preparation logs its skips and omissions
  uint64_t seed = 42;
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string d = random_diff(seed);
    SCOPED_TRACE(::testing::Message() << "round " << round << " diff:\n" << d);
    auto spans = split_spans(d);
    auto secs = split_diff(d);
    ASSERT_FALSE(secs.empty());
    ASSERT_EQ(spans.size(), secs.size());
    std::string joined;
    for (size_t i = 0; i < secs.size(); ++i) {
      EXPECT_EQ(section_char_count(d, spans[i]), text::char_count(secs[i].text));
      EXPECT_EQ(spans[i].path, secs[i].path);
      joined += secs[i].text;
      // What the one walk noted is what walking the section again finds.
      const std::string_view raw =
          std::string_view(d).substr(spans[i].begin, spans[i].end - spans[i].begin);
      uint64_t added = 0;
      bool new_file = false, binary = false;
      walk_diff(raw, [&](const DiffLine& l, const auto&) { added += l.kind == LineKind::Added; });
      for_each_line(raw, [&](std::string_view l) {
        new_file |= l.starts_with("new file mode");
        binary |= l.starts_with("Binary files ");
      });
      EXPECT_EQ(spans[i].added, added);
      EXPECT_EQ(spans[i].new_file, new_file);
      EXPECT_EQ(spans[i].binary, binary);
    }
    // Sections cover the whole diff, in order, with only line ends normalised (a lone
    // empty line forms no text of its own).
    if (!spans.front().verbatim) {
      std::string want = normalised(d), got = normalised(joined);
      std::erase(want, '\r');  // a line's own last CR reads as a line end the second time
      std::erase(got, '\r');
      auto strip_blank = [](std::string s) {
        std::string out;
        for_each_line(s, [&](std::string_view l) {
          if (!l.empty()) (out += l) += '\n';
        });
        return out;
      };
      EXPECT_EQ(strip_blank(got), strip_blank(want));
    }
    // Every recorded line number of a file is one of its commentable lines.
    auto commentable = commentable_lines_by_file(d);
    for (const auto& [path, lines] : new_side_lines_by_file(d)) {
      for (const auto& [n, text] : lines) EXPECT_TRUE(commentable[path].count(n));
    }
    for (const auto& [path, added] : added_lines_by_file(d)) {
      for (uint64_t n : added) EXPECT_TRUE(commentable[path].count(n));
    }
    (void)line_pairs_by_file(d);
    (void)hygiene_findings(d, {});

    Config c;
    c.exclude_globs = {"**/*.lock", "src/**"};
    c.max_diff_chars = round % 200;
    auto got = review::prepare_diff(c, d);
    auto filtered = filter_diff_by_globs(d, c.include_globs, c.exclude_globs);
    auto packed = pack_diff(filtered.text, c.max_diff_chars, c.file_bundling);
    bool blank = text::trim(filtered.text).empty();
    // Packing the kept sections in place normalises line ends once; splitting the
    // filtered text again would also drop a carriage return that is a line's own last
    // character ("\r\r\n"), changing counts and texts. Diffs with such lines are
    // compared by the checks above only.
    bool cr_tail = false;
    for_each_line(d, [&](std::string_view l) { cr_tail |= l.ends_with('\r'); });
    if (cr_tail) continue;
    ++compared;
    EXPECT_EQ(got.text, blank ? filtered.text : packed.text);
    if (!blank) {
      EXPECT_EQ(got.note, review::diff_omission_notes(filtered.skipped, packed.omitted));
      EXPECT_EQ(got.truncated, !packed.omitted.empty());
    }
  }
  EXPECT_GT(compared, 500);
}

}  // namespace
}  // namespace zentrivo::diff
