// The blast radius's pure text rules: test paths, match-line splitting, joining.
#include <gtest/gtest.h>

#include "code/blast.hpp"

namespace zentrivo::code::blast {
namespace {

// Directory names must match whole, with a slash on both sides, so "testing" does not count. The
// "test_" mark only counts at the start of the file name, which is why contest_x.py fails, and it
// needs its underscore, which is why a bare "test" fails.
TEST(BlastIsTestPath, Table) {
  const struct {
    const char* path;
    bool test;
  } cases[] = {
      {"src/tests/parse.rs", true},
      {"crate/test/helpers.py", true},
      {"web/__tests__/App.tsx", true},
      {"app/spec/models/user.rb", true},
      {"src/Tests/Case.rs", true},  // ASCII case-insensitive
      // A leading "tests/" has no "/" before it: only the file-name rules apply.
      {"tests/helpers.rs", false},
      {"tests/helpers_test.rs", true},
      {"pkg/foo_test.go", true},
      {"test_foo.py", true},
      {"ui/Button.test.tsx", true},
      {"api.spec.ts", true},
      {"src/latest.rs", false},
      {"contest_x.py", false},
      {"_test.go", true},
      {"test_", true},
      {"test", false},
      {"src/testing/mod.rs", false},
      {"lib/spec_helper.rb", false},
      {"FOO_TEST.GO", true},
      {"a/b.Spec.js", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_test_path(c.path), c.test);
  }
}

TEST(BlastParseHit, Table) {
  using Hit = std::optional<std::pair<std::string, uint64_t>>;
  // The path ends at the first colon and the number at the second; the rest of the line is
  // ignored. Spaces and a plus sign around the number are accepted, while a minus sign, letters or
  // a value too large for 64 bits reject the whole line. An empty path is accepted.
  const struct {
    const char* line;
    Hit hit;
  } cases[] = {
      {"src/lib.rs:12: fn x()", Hit{{"src/lib.rs", 12}}},
      {"a.rs: 7 :text", Hit{{"a.rs", 7}}},
      {"a.rs:+3:", Hit{{"a.rs", 3}}},
      {"a.rs:12- context", std::nullopt},  // context lines have one ':'
      {"--", std::nullopt},
      {"a.rs:x1: y", std::nullopt},
      {"a.rs:-1: y", std::nullopt},
      {"a.rs::", std::nullopt},
      {"a.rs:99999999999999999999999: y", std::nullopt},
      {":5: y", Hit{{"", 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_hit(c.line), c.hit);
  }
}

TEST(BlastJoinCapped, LimitsAndRemainder) {
  std::vector<Reference> refs;
  for (uint64_t i = 1; i <= 10; ++i) refs.push_back({"src/a.rs", i});
  EXPECT_EQ(join_capped(refs, 8),
            "src/a.rs:1, src/a.rs:2, src/a.rs:3, src/a.rs:4, src/a.rs:5, src/a.rs:6, src/a.rs:7, "
            "src/a.rs:8 (+2 more)");
  // The leading space belongs to the remainder, so it stays even when no reference is listed
  // before it.
  EXPECT_EQ(join_capped(refs, 0), " (+10 more)");
  EXPECT_EQ(join_capped({{"x.py", 3}}, 8), "x.py:3");
  // With nothing left over there is no remainder, even at limit zero.
  EXPECT_EQ(join_capped({}, 0), "");
}

}  // namespace
}  // namespace zentrivo::code::blast
