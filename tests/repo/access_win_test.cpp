// Checkout access on the real Windows API: the forms it refuses are what Windows
// makes of them, and resolved paths carry no long-path prefix.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "platform/temp_dir.hpp"
#include "platform/utf16.hpp"
#include "repo/access.hpp"
#include "repo/grep.hpp"
#include "support/windows_links.hpp"

namespace zentrivo::repo {
namespace {

namespace fs = std::filesystem;

using platform::narrow;
using platform::TempDir;
using platform::widen;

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

}  // namespace
}  // namespace zentrivo::repo

#endif
