/*
 * Pins how a diff over its budget is cut down to whole file sections. Two tables fix what the
 * choice rests on, a rank per path and a key that puts related paths in one bundle; the later
 * tests run pack_diff on built sections and compare the kept text and the omitted paths. Several
 * budgets sit exactly on a sum of section sizes or one below it, so changing a section's size can
 * change which rows hold.
 */
#include "diff/pack.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/section_builders.hpp"

namespace zentrivo::diff {
namespace {

using testing::Paths;
using testing::section;

TEST(DiffPack, KindRankTable) {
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

// The key is the directory as written plus the lower-cased name without its extension, test affix
// or language tag, so Src/A.B.C gives Src/a.b. A root file has an empty directory, hence the
// leading slash.
TEST(DiffPack, BundleKeyTable) {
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
  // A section without a path gets a NUL byte and its index as key, so two nameless sections do not
  // share a bundle.
  EXPECT_EQ(bundle_key("", 3), std::string(1, '\0') + "3");
}

struct PackCase {
  const char* name;
  std::string diff;
  uint64_t budget;
  bool bundling;
  std::string want_text;
  Paths want_omitted;
};

TEST(DiffPack, PackTable) {
  // Sizes in tens of characters: a.rs 60, a_test.rs 30, guide.md 20 (headers need room).
  const std::string a = section("src/a.rs", 600), at = section("src/a_test.rs", 300),
                    guide = section("docs/guide.md", 200), b = section("src/b.rs", 500),
                    big = section("src/big.rs", 3000);
  const std::string abg = a + at + guide;  // 1100 characters
  // At budget 1000 the bundle of 600 + 300 fits and the guide would make 1100. At 899 the bundle
  // is one character too big, so its files are tried singly: 600, then 800 with the guide, while
  // the test would reach 900.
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

TEST(DiffPack, PackBudgetBoundaryCountsCharactersAndNormalisesOnlyWhenPacking) {
  // 2-byte characters: byte length would overshoot the budget, characters do not.
  const std::string a = "diff --git a/a b/a\r\n+\xC3\xA9\xC3\xA9\r\n";  // 25 characters raw
  const std::string d = a + section("b", 30);
  EXPECT_EQ(pack_diff(d, 55, true).text, d);  // whole diff counted raw, CRs included
  auto normalised = pack_diff(d, 54, true);   // one more: sections counted normalised (53)
  EXPECT_EQ(normalised.text, "diff --git a/a b/a\n+\xC3\xA9\xC3\xA9\n" + section("b", 30));
  EXPECT_TRUE(normalised.omitted.empty());
  // Without CRs section a counts 23 (18 + 1 + 3 + 1) and b 30, so 52 is one short of holding both.
  auto packed = pack_diff(d, 52, true);
  EXPECT_EQ(packed.text, "diff --git a/a b/a\n+\xC3\xA9\xC3\xA9\n");
  EXPECT_EQ(packed.omitted, Paths{"b"});
}

}  // namespace
}  // namespace zentrivo::diff
