/*
 * Checks which package versions a unified diff adds to lockfiles. section() wraps hunks in git
 * file headers, whose path decides how the lines are read, and found() flattens what
 * changed_packages returns into strings, so a case can state its result as an ordered list.
 * Fixture files cover whole diffs per ecosystem, while the inline cases each isolate one rule for
 * pairing names with versions, reading a line or matching a file name. The last tests cover the
 * version check, the line splitters and malformed input.
 */
#include "deps/lockfiles.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zentrivo::deps {
namespace {

// Read in binary mode so that line ends arrive as stored, on Windows too. A file that cannot be
// opened gives an empty string and no error, so callers have to check for that.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ZENTRIVO_TESTDATA) + "/deps/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "ecosystem name version" per package, in order.
std::vector<std::string> found(std::string_view diff) {
  std::vector<std::string> out;
  for (const auto& p : changed_packages(diff))
    out.push_back(p.ecosystem + " " + p.name + " " + p.version);
  return out;
}

// One file's section: header lines, then `body` (hunks included) as given.
std::string section(const std::string& path, const std::string& body) {
  // The path stands on both sides, so a deleted file, whose new side is /dev/null, has to be
  // written out by hand.
  return "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path + "\n" +
         body;
}

TEST(ChangedPackages, EcosystemFixtures) {
  struct Case {
    const char* fixture;
    std::vector<std::string> want;
  };
  // Repeats stay in the list, such as @babel/core 7.24.0 three times for npm.diff; merging equal
  // versions is left to the scan that sends the queries.
  const Case cases[] = {
      {"cargo.diff", {"crates.io regex 1.5.6", "crates.io smallvec 1.6.0"}},
      // go.mod is not read; both go.sum lines of a module version count.
      {"go.diff", {"Go golang.org/x/net 0.17.0", "Go golang.org/x/net 0.17.0"}},
      // requirements-dev.txt is not a file name the scan reads.
      {"python.diff",
       {"PyPI requests 2.31.0", "PyPI jinja2 3.1.2", "PyPI urllib3 1.26.18", "PyPI Django 3.2.25",
        "PyPI uvicorn 0.29.0"}},
      {"npm.diff",
       {"npm lodash 4.17.21", "npm @types/estree 1.0.5", "npm @babel/core 7.24.0",
        "npm lodash 4.17.21", "npm minimist 1.2.6", "npm @babel/core 7.24.0",
        "npm @babel/core 7.24.0", "npm @types/node 20.11.5", "npm react-dom 18.2.0"}},
      {"ruby.diff",
       {"RubyGems nokogiri 1.16.2-x86_64-linux", "RubyGems rack 2.2.8.1",
        "RubyGems rack-test 2.1.0"}},
      {"php.diff", {"Packagist guzzlehttp/psr7 1.9.1", "Packagist monolog/monolog 2.9.2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::string diff = fixture(c.fixture);
    // Stops on a missing fixture, which would otherwise look like a scan that found nothing.
    ASSERT_FALSE(diff.empty());
    EXPECT_EQ(found(diff), c.want);
  }
}

// A package is reported when an added version line meets a name still held from the same hunk. The
// name may come from an unchanged line; the version may not.
TEST(ChangedPackages, WalkPairsNamesWithAddedVersions) {
  struct Case {
    const char* name;
    std::string diff;
    std::vector<std::string> want;
  };
  // In poetry.lock the unchanged 1.0.0 leaves the name in place, so the added 2.0.0 is reported
  // for a. In uv.lock the added 1.0.0 uses the name up, and 2.0.0 is left without one. In
  // yarn.lock an unchanged version already ends the entry, so 1.0.1 gives nothing. A new hunk
  // drops the name as well, since the lines between hunks are unknown. In package-lock.json the
  // name is what follows the last node_modules/, here @s/b.
  const Case cases[] = {
      {"checksum-only change",
       section("Cargo.lock",
               "@@ -1,4 +1,4 @@\n name = \"a\"\n version = \"1.0.0\"\n-checksum = \"x\"\n"
               "+checksum = \"y\"\n"),
       {}},
      {"package removed",
       section("Cargo.lock",
               "@@ -1,3 +0,0 @@\n-[[package]]\n-name = \"a\"\n-version = \"1.0.0\"\n"),
       {}},
      {"name outside the hunk",
       section("Cargo.lock", "@@ -5,2 +5,2 @@\n-version = \"1.0.0\"\n+version = \"1.0.1\"\n"),
       {}},
      {"name in an earlier hunk",
       section("Cargo.lock",
               "@@ -1,1 +1,1 @@\n name = \"a\"\n@@ -5,2 +5,2 @@\n-version = \"1.0.0\"\n"
               "+version = \"1.0.1\"\n"),
       {}},
      {"context version line keeps the name",
       section("poetry.lock",
               "@@ -1,3 +1,4 @@\n name = \"a\"\n version = \"1.0.0\"\n+version = \"2.0.0\"\n"),
       {"PyPI a 2.0.0"}},
      {"one name serves one version",
       section("uv.lock",
               "@@ -1,2 +1,3 @@\n name = \"a\"\n+version = \"1.0.0\"\n+version = \"2.0.0\"\n"),
       {"PyPI a 1.0.0"}},
      {"package-lock root entry and nested key",
       section("package-lock.json",
               "@@ -1,6 +1,6 @@\n     \"\": {\n-      \"version\": \"1.0.0\",\n"
               "+      \"version\": \"1.0.1\",\n"
               "     \"node_modules/a/node_modules/@s/b\": {\n+      \"version\": \"3.0.0\",\n"),
       {"npm @s/b 3.0.0"}},
      {"composer author between name and version, leading v",
       section("composer.lock",
               "@@ -1,5 +1,5 @@\n   \"name\": \"acme/http\",\n   \"authors\": [{\n"
               "   \"name\": \"Jane Doe\",\n   }],\n+  \"version\": \"v2.1.0\",\n"),
       {"Packagist acme/http 2.1.0"}},
      {"yarn header of two scoped ranges",
       section("yarn.lock",
               "@@ -1,2 +1,2 @@\n \"@s/p@^1.0.0\", \"@s/p@^1.1.0\":\n+  version \"1.1.2\"\n"),
       {"npm @s/p 1.1.2"}},
      {"yarn context version clears the name",
       section("yarn.lock",
               "@@ -1,3 +1,3 @@\n a@^1:\n   version \"1.0.0\"\n+  version \"1.0.1\"\n"),
       {}},
      {"CRLF line ends",
       section("Cargo.lock", "@@ -1,2 +1,2 @@\r\n name = \"a\"\r\n+version = \"1.2.3\"\r\n"),
       {"crates.io a 1.2.3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(found(c.diff), c.want);
  }
}

// These formats carry name and version on one line, so a single added line is enough to test each
// reader.
TEST(ChangedPackages, LineReaders) {
  struct Case {
    const char* file;
    const char* line;  // one added line
    const char* want;  // "" for nothing
  };
  // Only an exact == pin counts for requirements.txt, and extras, markers and options around it
  // are cut off. In Gemfile.lock a gem stands at four blanks; the deeper line with "= 7.1.3" is a
  // requirement of another gem. For pnpm the part in parentheses is dropped, and '@babel/core'
  // gives nothing because its one @ belongs to the scope. In go.sum the leading v and the /go.mod
  // ending go, while a pseudo-version stays whole.
  const Case cases[] = {
      {"requirements.txt", "requests[security]==2.31.0", "PyPI requests 2.31.0"},
      {"requirements.txt", "idna==3.7 ; python_version >= \"3.8\"", "PyPI idna 3.7"},
      {"requirements.txt", "certifi==2024.2.2 --hash=sha256:abc", "PyPI certifi 2024.2.2"},
      {"requirements.txt", "six== 1.16.0", ""},
      {"requirements.txt", "six>=1.16.0", ""},
      {"requirements.txt", "six===1.16.0", ""},
      {"requirements.txt", "# six==1.16.0", ""},
      {"Gemfile.lock", "    rails (7.1.3)", "RubyGems rails 7.1.3"},
      {"Gemfile.lock", "      actioncable (= 7.1.3)", ""},
      {"Gemfile.lock", "rails (7.1.3)", ""},  // specs are indented
      {"Gemfile.lock", "    two words (1.0.0)", ""},
      {"pnpm-lock.yaml", "  /@scope/pkg@1.2.3(react@18.2.0):", "npm @scope/pkg 1.2.3"},
      {"pnpm-lock.yaml", "  '@babel/core@7.24.0':", "npm @babel/core 7.24.0"},
      {"pnpm-lock.yaml", "  \"@babel/core@7.24.0\":", "npm @babel/core 7.24.0"},
      {"pnpm-lock.yaml", "  /pkg/1.2.3:", ""},
      {"pnpm-lock.yaml", "  '@babel/core':", ""},
      {"go.sum", "example.com/m v1.2.3/go.mod h1:abc=", "Go example.com/m 1.2.3"},
      {"go.sum", "example.com/m", ""},
      {"go.sum", "example.com/m v0.0.0-20240101000000-abcdef123456 h1:x=",
       "Go example.com/m 0.0.0-20240101000000-abcdef123456"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.line);
    auto got = found(section(c.file, std::string("@@ -0,0 +1,1 @@\n+") + c.line + "\n"));
    std::vector<std::string> want;
    // An empty text stands for no package; pushing it would demand one with an empty name.
    if (*c.want) want.push_back(c.want);
    EXPECT_EQ(got, want);
  }
}

// The last part of the path must equal a known name in full, without regard to case; a longer name
// that merely contains one is not read.
TEST(ChangedPackages, FileNames) {
  const std::string cargo = "@@ -0,0 +1,2 @@\n+name = \"a\"\n+version = \"1.0.0\"\n";
  const std::string gem = "@@ -0,0 +1,1 @@\n+    a (1.0.0)\n";
  struct Case {
    const char* path;
    // A reference to cargo or gem above, which both outlive the table.
    const std::string& body;
    bool read;
  };
  const Case cases[] = {
      {"Cargo.lock", cargo, true},       {"crates/core/Cargo.lock", cargo, true},
      {"CARGO.LOCK", cargo, true},       {"gems/Gemfile.lock", gem, true},
      {"Cargo.lock.orig", cargo, false}, {"requirements-dev.txt", cargo, false},
      {"package.json", cargo, false},    {"go.mod", cargo, false},
      {"dir\\Cargo.lock", cargo, false},  // only "/" separates directories
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Compares only whether anything was found, as the content is the concern of the tests above.
    EXPECT_EQ(!found(section(c.path, c.body)).empty(), c.read);
  }
  // A deleted lockfile has no added lines.
  EXPECT_TRUE(found("diff --git a/Cargo.lock b/Cargo.lock\ndeleted file mode 100644\n"
                    "--- a/Cargo.lock\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-name = \"a\"\n"
                    "-version = \"1.0.0\"\n")
                  .empty());
}

TEST(ChangedPackages, PinnedVersions) {
  // Blanks around a version are ignored, and "1.x" passes although it is not a full version.
  for (const char* v : {"1.2.3", "1.x", "0.0.1-beta.2+build.5", " 2.0 ", "1.0.0-rc1"})
    EXPECT_TRUE(is_pinned_version(v)) << v;
  // C2 A0 is a no-break space, refused within a version like the blanks in "1.0 - 2.0". The
  // literal is split before the 2 because a hex escape would otherwise take that digit in.
  for (const char* v : {"", "^1.2.3", "~1.2", "1.0 - 2.0", "*", "v1.0.0", ">=1", "1.0|2.0",
                        "1.0\xC2\xA0"
                        "2"})
    EXPECT_FALSE(is_pinned_version(v)) << v;
}

TEST(ChangedPackages, LineLists) {
  // The line "+++triple" is missing from both results: three plus signs mark it as a file header,
  // even inside a hunk.
  std::string s = "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new\n+++triple\n context\n";
  EXPECT_EQ(added_lines(s), (std::vector<std::string_view>{"new"}));
  // Unlike added_lines, this keeps the hunk header and the first character of each line, so
  // callers can still tell the kinds apart.
  EXPECT_EQ(body_lines(s),
            (std::vector<std::string_view>{"@@ -1 +1 @@", "-old", "+new", " context"}));
}

TEST(ChangedPackages, HostileInputYieldsNothingQuietly) {
  // 5 MiB on a single line, enough to expose a reader that recurses per character or keeps going
  // back over the line.
  std::string huge(5 << 20, 'x');
  // The pnpm and Gemfile rows consist of separators with little or nothing around them, where a
  // reader could easily index before the start or past the end of a line.
  const std::string diffs[] = {
      "",
      "not a diff at all\n\x01\xFF\xFE",
      section("Cargo.lock", "@@ -1 +1 @@\n+" + huge + "\n"),
      section("package-lock.json", "@@ -1 +1 @@\n+\"node_modules/" + huge + "\n"),
      section("yarn.lock", "@@ -1 +1 @@\n+" + huge + "@x:\n+  version \"1\"\n"),
      section("pnpm-lock.yaml", "@@ -1 +1 @@\n+'@':\n+@@:\n+:\n+'':\n"),
      section("Gemfile.lock", "@@ -1 +1 @@\n+ (\n+ a (\n+ ()\n"),
  };
  for (const auto& d : diffs) {
    auto got = found(d);
    // The huge yarn header names a package; nothing else may come out.
    EXPECT_LE(got.size(), 1u);
  }
}

}  // namespace
}  // namespace zentrivo::deps
