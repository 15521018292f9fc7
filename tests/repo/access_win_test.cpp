// Checkout access on the real Windows API: the forms it refuses are what Windows
// makes of them, and resolved paths carry no long-path prefix.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "platform/paths.hpp"
#include "platform/temp_dir.hpp"
#include "platform/utf16.hpp"
#include "repo/access.hpp"
#include "repo/grep.hpp"
#include "support/errors.hpp"
#include "support/windows_links.hpp"

namespace zentrivo::repo {
namespace {

namespace fs = std::filesystem;

using platform::narrow;
using platform::TempDir;
using platform::widen;
using test::error_of;

TEST(PlatformWindows, CanonicalPathsCarryNoLongPathPrefix) {
  TempDir dir;
  fs::create_directory(dir.path() / "sub");
  auto canon = fs::canonical(dir.path() / "sub" / ".." / "sub");
  EXPECT_EQ(canon.native().rfind(LR"(\\?\)", 0), std::wstring::npos) << narrow(canon.native());
  auto resolved = repo::resolve_path(dir.path(), "sub");
  EXPECT_EQ(resolved.native().rfind(LR"(\\?\)", 0), std::wstring::npos);
}

// The names the checkout access refuses by their form do mean something else to the
// Windows API: a device, another drive, a share.
TEST(PlatformWindows, RefusedPathFormsAreWhatWindowsMakesOfThem) {
  for (const char* device : {"nul.txt", "COM1 .c", "aux", "con"}) {
    wchar_t full[MAX_PATH];
    ::GetFullPathNameW(widen(device).c_str(), MAX_PATH, full, nullptr);
    EXPECT_EQ(std::wstring(full).rfind(LR"(\\.\)", 0), 0u) << device << " -> " << narrow(full);
    auto refused = repo::refuse_by_form(device);
    ASSERT_TRUE(refused.has_value()) << device;
    EXPECT_EQ(refused->kind, repo::Resolution::Device) << device;
  }
  // Streams, and a device name below a directory.
  for (const char* name : {"notes:v2.md", "b.txt::$DATA", "src/con.rs"}) {
    auto refused = repo::refuse_by_form(name);
    ASSERT_TRUE(refused.has_value()) << name;
    EXPECT_EQ(refused->kind, repo::Resolution::Device) << name;
  }
  for (const char* escaping : {"C:x", "C:\\x", "\\\\server\\share\\x", "\\x", "\\\\?\\C:\\x"}) {
    EXPECT_TRUE(fs::path(widen(escaping)).has_root_name() ||
                fs::path(widen(escaping)).has_root_directory())
        << escaping;
    auto refused = repo::refuse_by_form(escaping);
    ASSERT_TRUE(refused.has_value()) << escaping;
    EXPECT_EQ(refused->kind, repo::Resolution::Escapes) << escaping;
  }
}

// A link to a directory in a checkout is a link to the tools, as on Linux: listed
// as one (one that leads nowhere too), and the search notes it without entering it.
TEST(PlatformWindows, DirectoryLinksInACheckoutAreLinks) {
  TempDir outside("zentrivo-outside"), root("zentrivo-checkout");
  std::ofstream(outside.path() / "secret.txt") << "needle outside\n";
  fs::create_directory(root.path() / "src");
  std::ofstream(root.path() / "src" / "a.txt") << "needle inside\n";
  const auto out = test::make_directory_link(root.path() / "out", outside.path());
  if (out == test::DirectoryLink::None) GTEST_SKIP() << "no link to a directory can be made here";
  const auto in = test::make_directory_link(root.path() / "in", root.path() / "src");
  ASSERT_EQ(in, out);
  // wine lists no Unix link that leads nowhere, and reads no link's target back.
  const bool junctions = out == test::DirectoryLink::Junction;
  auto target = [&](const fs::path& p) { return junctions ? platform::display_path(p) : "?"; };
  std::vector<std::string> want = {
      "in/ -> " + target(root.path() / "src"),
      "out -> " + target(outside.path()) + " (does not resolve inside the repository)",
      "src/",
  };
  if (junctions) {
    ASSERT_TRUE(test::make_junction(root.path() / "gone", root.path() / "nowhere"));
    want.insert(want.begin(), "gone -> " + target(root.path() / "nowhere") +
                                  " (does not resolve inside the repository)");
  }
  EXPECT_EQ(list_dir(root.path(), ""), want);
  const GrepHits hits = grep(root.path(), "needle", 50, 0);
  EXPECT_EQ(hits.lines, std::vector<std::string>{"src/a.txt:1: needle inside"});
  EXPECT_EQ(hits.symlinks.size(), junctions ? 3u : 2u);
  test::remove_directory_link(root.path() / "out", out);
  test::remove_directory_link(root.path() / "in", in);
}

// `path` (absolute) in the API's long form: how a test makes a tree that the plain
// form cannot reach.
std::wstring long_form(const fs::path& path) {
  return LR"(\\?\)" + path.native();
}

void make_file(const fs::path& path, const std::string& text, DWORD attrs = 0) {
  HANDLE h = ::CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           attrs ? attrs : FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
  DWORD put = 0;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
  ::CloseHandle(h);
}

// A checkout's file whose path passes the API's 260 characters is read and listed
// like any other, every check of the confinement holds that deep too (a link there
// that leads out is refused), and the checkout goes whole, read-only files included.
TEST(PlatformWindows, PathsPastMaxPathAreReadListedConfinedAndRemoved) {
  TempDir outside("zentrivo-outside");
  std::ofstream(outside.path() / "secret.txt") << "needle outside\n";
  fs::path gone;
  {
    TempDir root("zentrivo-checkout");
    gone = root.path();
    std::string rel;
    fs::path deep = root.path();
    for (char c : std::string("abcde")) {
      const std::string name(45, c);
      rel += (rel.empty() ? "" : "/") + name;
      deep /= widen(name);
      ASSERT_TRUE(::CreateDirectoryW(long_form(deep).c_str(), nullptr)) << ::GetLastError();
    }
    make_file(deep / L"deep.txt", "needle deep down\nsecond\n");
    make_file(deep / L"read-only.txt", "kept read-only\n", FILE_ATTRIBUTE_READONLY);
    ASSERT_GT((deep / L"deep.txt").native().size(), 260u);

    EXPECT_EQ(read_file(root.path(), rel + "/deep.txt"), "needle deep down\nsecond\n");
    EXPECT_EQ(read_lines(root.path(), rel + "/deep.txt", 2, std::nullopt), "2: second");
    EXPECT_EQ(list_dir(root.path(), rel), (std::vector<std::string>{"deep.txt", "read-only.txt"}));
    const fs::path resolved = resolve_path(root.path(), rel + "/deep.txt");
    EXPECT_EQ(resolved.native().rfind(LR"(\\?\)", 0), std::wstring::npos)
        << narrow(resolved.native());
    EXPECT_EQ(resolved.filename(), L"deep.txt");
    // Spelt otherwise, it is the same file: another letter case, a "." on the way.
    EXPECT_EQ(resolve_path(root.path(), text::ascii_upper(rel) + "/DEEP.TXT"), resolved);
    EXPECT_EQ(resolve_path(root.path(), rel + "/./deep.txt"), resolved);
    EXPECT_EQ(error_of([&] { read_file(root.path(), rel + "/missing.txt"); }),
              "path not found: " + rel + "/missing.txt: No such file or directory");
    EXPECT_EQ(grep(root.path(), "needle", 50, 0).lines,
              std::vector<std::string>{rel + "/deep.txt:1: needle deep down"});

    const auto out = test::make_directory_link(fs::path(long_form(deep / L"out")), outside.path());
    if (out != test::DirectoryLink::None) {
      EXPECT_EQ(error_of([&] { read_file(root.path(), rel + "/out/secret.txt"); }),
                "path escapes the repository: " + rel + "/out/secret.txt");
      const auto listed = list_dir(root.path(), rel);
      // wine removes no Unix link to a directory; a junction goes with the tree.
      if (out == test::DirectoryLink::UnixLink)
        test::remove_directory_link(fs::path(long_form(deep / L"out")), out);
      ASSERT_EQ(listed.size(), 3u);
      EXPECT_TRUE(listed[1].starts_with("out -> ") &&
                  listed[1].ends_with(" (does not resolve inside the repository)"))
          << listed[1];
    }
  }
  EXPECT_EQ(::GetFileAttributesW(gone.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(fs::exists(outside.path() / "secret.txt"));
}

}  // namespace
}  // namespace zentrivo::repo

#endif
