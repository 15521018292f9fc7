// Checkout access: path resolution (every refused form), listing and line reading on a
// real temporary tree with links inside and outside the root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/error.hpp"
#include "platform/temp_dir.hpp"
#include "repo/access.hpp"

namespace zentrivo::repo {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// tmp/
//   outside.txt
//   repo/            <- the root
//     src/lib.rs, b.txt, a/, .git/config, sub/.GIT/HEAD
//     docs -> .git, l -> ../outside.txt, up -> .., inner -> src, self -> self
//   repo2/secret.txt
class RepoAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = tmp_.path();
    root_ = base_ / "repo";
    write(base_ / "outside.txt", "outside\n");
    write(base_ / "repo2" / "secret.txt", "secret\n");
    write(root_ / "src" / "lib.rs", "fn a() {}\r\nfn b() {}\n\nlast");
    write(root_ / "b.txt", "x\n");
    write(root_ / ".git" / "config", "[core]\n");
    write(root_ / "sub" / ".GIT" / "HEAD", "ref\n");
    write(root_ / "bad.txt", "ok \xff\xfe\n");
    fs::create_directories(root_ / "a");
    fs::create_symlink(".git", root_ / "docs");
    fs::create_symlink("../outside.txt", root_ / "l");
    fs::create_symlink("..", root_ / "up");
    fs::create_symlink("src", root_ / "inner");
    fs::create_symlink("self", root_ / "self");
    fs::create_symlink("/", root_ / "slash");
    fs::create_symlink("../repo2/secret.txt", root_ / "sibling");
  }

  std::string error_of(std::string_view rel) {
    try {
      resolve_path(root_, rel);
    } catch (const Error& e) {
      return e.message();
    }
    return "(resolved)";
  }

  platform::TempDir tmp_{"zentrivo-repo-test"};
  fs::path base_, root_;
};

TEST_F(RepoAccess, ResolvesInsideTheRoot) {
  const fs::path canon = fs::canonical(root_);
  const struct {
    const char* rel;
    fs::path want;
  } cases[] = {
      {"src/lib.rs", canon / "src" / "lib.rs"},
      {"/src/lib.rs", canon / "src" / "lib.rs"},
      {"///src//lib.rs", canon / "src" / "lib.rs"},
      {"./src/./lib.rs", canon / "src" / "lib.rs"},
      {"", canon},
      {".", canon},
      {"/", canon},
      {"inner/lib.rs", canon / "src" / "lib.rs"},  // a link inside resolves to its target
      {"a", canon / "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(resolve_path(root_, c.rel), c.want);
  }
}

TEST_F(RepoAccess, RefusesEveryUnsafeForm) {
  const std::string git = "the repository's .git directory is not readable: ";
  const struct {
    std::string rel;
    std::string message;
  } cases[] = {
      // .git in any letter case, before the disk is touched, and through a link.
      {".git/config", git + ".git/config"},
      {"sub/.GIT/HEAD", git + "sub/.GIT/HEAD"},
      {"./.Git", git + "./.Git"},
      {"sub\\.git\\x", git + "sub\\.git\\x"},
      {"docs/config", git + "docs/config"},
      {"docs", git + "docs"},
      // Climbing out, whether or not the target exists, by either slash.
      {"../outside.txt", "path escapes the repository: ../outside.txt"},
      {"../missing.txt", "path escapes the repository: ../missing.txt"},
      {"src/../b.txt", "path escapes the repository: src/../b.txt"},
      {"src\\..\\..\\x", "path escapes the repository: src\\..\\..\\x"},
      {"/..", "path escapes the repository: /.."},
      // Absolute, drive and UNC forms of Windows.
      {"C:\\Windows\\win.ini", "path escapes the repository: C:\\Windows\\win.ini"},
      {"c:secret", "path escapes the repository: c:secret"},
      {"\\\\server\\share\\x", "path escapes the repository: \\\\server\\share\\x"},
      {"\\\\?\\C:\\x", "path escapes the repository: \\\\?\\C:\\x"},
      {"\\src\\lib.rs", "path escapes the repository: \\src\\lib.rs"},
      // Links whose target lies outside the root, the root's parent and a sibling
      // directory whose name extends the root's.
      {"l", "path escapes the repository: l"},
      {"up/outside.txt", "path escapes the repository: up/outside.txt"},
      {"slash/etc", "path escapes the repository: slash/etc"},
      {"sibling", "path escapes the repository: sibling"},
      // A NUL, which would cut the path short.
      {std::string("b.txt\0/x", 8),
       "path names a device or a data stream, not a file: " + std::string("b.txt\0/x", 8)},
      // Missing files: the excluded-media notice or not-found.
      {"notes.txt", "path not found: notes.txt"},
      {"assets/logo.PNG",
       "assets/logo.PNG is excluded from this workspace: the clone skips media it cannot read. "
       "The file may well exist in the repository — do not conclude that it is missing."},
      {".png", "path not found: .png"},
      {"self", "path not found: self"},  // a link loop
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(error_of(c.rel), c.message);
  }
}

// Device and data-stream names mean something else only to Windows (tested there);
// here they are files a pull request may hold like any other.
TEST_F(RepoAccess, WindowsDeviceNamesAreOrdinaryFilesElsewhere) {
  for (const char* name : {"aux.py", "src/con.c", "NUL.txt", "com1 .txt", "notes:v2.md"}) {
    SCOPED_TRACE(name);
    write(root_ / name, "x\n");
    EXPECT_EQ(resolve_path(root_, name), fs::canonical(root_ / name));
    EXPECT_EQ(read_lines(root_, name, std::nullopt, std::nullopt), "1: x");
    EXPECT_FALSE(refuse_by_form(name).has_value());
  }
  EXPECT_EQ(error_of("Lpt9"), "path not found: Lpt9");
}

TEST_F(RepoAccess, NotFoundCarriesTheOsErrorAsCause) {
  try {
    resolve_path(root_, "missing.rs");
    FAIL();
  } catch (const Error& e) {
    ASSERT_EQ(e.chain().size(), 2u);
    EXPECT_EQ(e.chain()[1], "No such file or directory");
  }
  // A root that does not exist: the OS error alone.
  try {
    resolve_path(base_ / "nope", "");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.chain().size(), 2u);  // joined path fails first, with its own context
  }
}

TEST(RepoExcludedMedia, ExtensionRules) {
  const struct {
    const char* rel;
    bool media;
  } cases[] = {
      {"a/logo.png", true},    {"LOGO.JPEG", true}, {"x.tar.gz", true}, {"font.woff2", true},
      {"a.7z", true},          {".png", false},     {"..png", true},    {"notes.txt", false},
      {"dir.png/", true},      {"a/x.png/.", true}, {"a/..", false},    {"png", false},
      {"archive.tar.", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(
        check_excluded_media(c.rel).find("is excluded from this workspace") != std::string::npos,
        c.media);
  }
  EXPECT_EQ(EXCLUDED_MEDIA_EXTENSIONS.front(), "png");
  EXPECT_EQ(EXCLUDED_MEDIA_EXTENSIONS.back(), "eot");
}

TEST_F(RepoAccess, ListsDecoratedAndSorted) {
  write(root_ / "a" / "inner.txt", "");
  EXPECT_EQ(list_dir(root_, ""),
            (std::vector<std::string>{
                "a/",
                "b.txt",
                "bad.txt",
                "docs/ -> .git",  // points into .git but resolves inside the root
                "inner/ -> src",
                "l -> ../outside.txt (does not resolve inside the repository)",
                "self -> self (does not resolve inside the repository)",
                "sibling -> ../repo2/secret.txt (does not resolve inside the repository)",
                "slash -> / (does not resolve inside the repository)",
                "src/",
                "sub/",
                "up -> .. (does not resolve inside the repository)",
            }));
  EXPECT_EQ(list_dir(root_, "sub"), std::vector<std::string>{});
  EXPECT_EQ(list_dir(root_, "/a"), std::vector<std::string>{"inner.txt"});
}

TEST_F(RepoAccess, ListingAFileFailsWithContext) {
  try {
    list_dir(root_, "b.txt");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "list b.txt");
    EXPECT_EQ(e.chain().size(), 2u);
  }
}

TEST_F(RepoAccess, ReadsFilesAsText) {
  EXPECT_EQ(read_file(root_, "/b.txt"), "x\n");
  const struct {
    const char* rel;
    const char* cause;
  } failures[] = {
      {"bad.txt", "stream did not contain valid UTF-8"},
      {"src", "is a directory"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.rel);
    try {
      read_file(root_, f.rel);
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), std::string("read ") + f.rel);
      EXPECT_EQ(e.chain().back(), f.cause);
    }
  }
}

TEST_F(RepoAccess, ReadLinesRanges) {
  // src/lib.rs: "fn a() {}\r\n", "fn b() {}\n", "\n", "last" (no final newline).
  const struct {
    std::optional<uint64_t> start, end;
    const char* want;
  } cases[] = {
      {std::nullopt, std::nullopt, "1: fn a() {}\n2: fn b() {}\n3: \n4: last"},
      {0, 1, "1: fn a() {}"},
      {1, 1, "1: fn a() {}"},
      {2, 99, "2: fn b() {}\n3: \n4: last"},
      {4, std::nullopt, "4: last"},
      {5, std::nullopt, ""},
      {2, 1, ""},
      {4, 2, ""},  // an end further before the start is empty too
      {std::nullopt, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start.value_or(-1) << ".." << c.end.value_or(-1));
    EXPECT_EQ(read_lines(root_, "src/lib.rs", c.start, c.end), c.want);
  }
  write(root_ / "one.txt", "x\n");
  EXPECT_EQ(read_lines(root_, "one.txt", std::nullopt, std::nullopt), "1: x");
  write(root_ / "two.txt", "x\ny");
  EXPECT_EQ(read_lines(root_, "two.txt", 2, std::nullopt), "2: y");
  write(root_ / "empty.txt", "");
  EXPECT_EQ(read_lines(root_, "empty.txt", std::nullopt, std::nullopt), "");
}

TEST_F(RepoAccess, CanonicalInsideIsComponentWise) {
  const fs::path canon = fs::canonical(root_);
  EXPECT_EQ(canonical_inside(root_ / "inner", canon), canon / "src");
  EXPECT_EQ(canonical_inside(base_ / "repo2" / "secret.txt", canon), std::nullopt);
  EXPECT_EQ(canonical_inside(root_ / "missing", canon), std::nullopt);
  EXPECT_EQ(canonical_inside(root_ / "self", canon), std::nullopt);
  EXPECT_EQ(symlink_display(root_ / "l"), "../outside.txt");
  EXPECT_EQ(symlink_display(root_ / "b.txt"), "?");
}

}  // namespace
}  // namespace zentrivo::repo
