/*
 * Pins down the glob dialect and the path decisions built on it. A pattern list is compiled into
 * one set, which is then asked about whole paths; a single malformed pattern yields no set and
 * logs a warning. The include and vendored checks take raw lists, and each has its own result when
 * a list is malformed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.hpp"
#include "diff/filter.hpp"
#include "diff/glob.hpp"
#include "platform/log.hpp"

namespace zentrivo::diff {
namespace {

struct GlobCase {
  std::string pattern;
  std::string path;
  bool want;
};

TEST(DiffGlob, PatternTable) {
  // In a class, a leading `]` and a trailing `-` are literals. The two-byte character in
  // `caf[\xC3\xA9]` must count as one class member: matched bytewise, the class would consume one
  // byte and leave the other over. In C++ source `"a\\*b"` is the pattern `a\*b`, a backslash
  // followed by a wildcard, hence `a*b` fails.
  const std::vector<GlobCase> cases = {
      // `*` and `?` cross '/', the pattern must cover the whole path.
      {"*.lock", "a/b/c.lock", true},
      {"*.lock", "c.lock.bak", false},
      {"src", "src/a.rs", false},
      {"a?b", "a/b", true},
      {"a?b", "a//b", false},
      // Case-sensitive.
      {"*.LOCK", "a.lock", false},
      // "**" spans any number of components, including none.
      {"**/dist/**", "dist/x.js", true},
      {"**/dist/**", "web/dist/x.js", true},
      {"**/dist/**", "web/distx/x.js", false},
      {"**/*.lock", "yarn.lock", true},
      {"**/*.lock", "x/Cargo.lock", true},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab", false},
      {"src/**", "src/a/b.rs", true},
      {"src/**", "README.md", false},
      {"**", "any/thing", true},
      {"a**b", "a/x/b", true},
      // Classes, negated classes, ranges.
      {"[ab].rs", "a.rs", true},
      {"[ab].rs", "c.rs", false},
      {"[!a].rs", "b.rs", true},
      {"[!a].rs", "a.rs", false},
      {"v[0-9].txt", "v7.txt", true},
      {"[]x]", "]", true},
      {"[a-]", "-", true},
      {"caf[\xC3\xA9]", "caf\xC3\xA9", true},
      // Alternatives, also holding "**".
      {"*.{js,ts}", "x/y.ts", true},
      {"*.{js,ts}", "y.rs", false},
      {"{**/gen/**,*.pb.go}", "a/gen/b.go", true},
      {"{**/gen/**,*.pb.go}", "x.pb.go", true},
      // Backslash is an ordinary character; regex metacharacters are literal.
      {"a\\*b", "a\\xyzb", true},
      {"a\\*b", "a*b", false},
      {"a+(b).c$", "a+(b).c$", true},
      {"}", "}", true},
      {"a,b", "a,b", true},
      // Default-list patterns.
      {"**/*_generated.*", "src/api_generated.ts", true},
      {"**/node_modules/**", "web/node_modules/x/y.js", true},
      {"**/*.min.js", "a.min.js", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " ~ " + c.path);
    auto set = build_glob_set({c.pattern});
    // Stops the test before the empty optional is dereferenced; the rows after a pattern that
    // fails to compile are then not run.
    ASSERT_TRUE(set.has_value()) << glob_to_regex(c.pattern).error;
    EXPECT_EQ(set->matches(c.path), c.want) << glob_to_regex(c.pattern).regex;
  }
}

TEST(DiffGlob, InvalidPatternFailsTheWholeListWithAWarning) {
  // An unclosed class, an unclosed alternative and a reversed range.
  for (std::string bad : {"[abc", "{a,b", "[z-a]"}) {
    SCOPED_TRACE(bad);
    // Has to be alive before the set is built, because the warning is logged during that call.
    platform::log::Capture cap;
    // The valid `*.rs` does not rescue the list: there is no partial set.
    EXPECT_FALSE(build_glob_set({"*.rs", bad}).has_value());
    EXPECT_TRUE(cap.contains("WARN invalid glob pattern \"" + bad + "\""));
  }
}

TEST(DiffGlob, WarningEscapesThePattern) {
  platform::log::Capture cap;
  // A raw newline would let the rest of the pattern pass for a log record of its own, so the
  // output must hold a backslash and an `n` instead.
  EXPECT_FALSE(build_glob_set({"[x\nWARN forged"}).has_value());
  EXPECT_TRUE(cap.contains("WARN invalid glob pattern \"[x\\nWARN forged\""));
}

TEST(DiffGlob, EmptyListMatchesNothing) {
  auto set = build_glob_set({});
  // An empty list is valid and gives a set that matches nothing, unlike a malformed list, which
  // gives no set.
  ASSERT_TRUE(set.has_value());
  EXPECT_FALSE(set->matches(""));
  EXPECT_FALSE(set->matches("a"));
}

TEST(DiffGlob, NonUtf8PathsStillMatch) {
  auto set = build_glob_set({"**/*.lock"});
  EXPECT_TRUE(set->matches("dir\xFF/x.lock"));
}

TEST(DiffGlob, SinglePathAndVendoredTests) {
  const std::vector<std::string> none;
  EXPECT_TRUE(is_included_path("src/a.rs", none, none));
  EXPECT_FALSE(is_included_path("yarn.lock", none, config::DEFAULT_EXCLUDE_GLOBS));
  EXPECT_FALSE(is_included_path("README.md", {"src/**"}, none));
  EXPECT_TRUE(is_included_path("src/x.rs", {"src/**"}, {"**/*.lock"}));
  // An invalid pattern in either list lets every path through.
  EXPECT_TRUE(is_included_path("yarn.lock", {"["}, {"**/*.lock"}));
  EXPECT_TRUE(is_included_path("yarn.lock", none, {"**/*.lock", "["}));

  // Built-in names match a whole path component at any depth, with case respected, so `vendors`
  // and `Vendor` do not count.
  EXPECT_TRUE(is_vendored_path("a/vendor/b.c", none));
  EXPECT_TRUE(is_vendored_path("node_modules/x", none));
  EXPECT_FALSE(is_vendored_path("a/Vendor/b.c", none));
  EXPECT_FALSE(is_vendored_path("vendors/b.c", none));
  // A set list replaces the built-in names.
  EXPECT_FALSE(is_vendored_path("vendor/b.c", {"libs/**"}));
  EXPECT_TRUE(is_vendored_path("libs/b.c", {"libs/**"}));
  // A malformed vendored list answers false, whereas a malformed include or exclude list answers
  // true.
  EXPECT_FALSE(is_vendored_path("libs/b.c", {"[libs"}));
}

}  // namespace
}  // namespace zentrivo::diff
