// Checkout access on the real Windows API: the forms it refuses are what Windows
// makes of them, and resolved paths carry no long-path prefix.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/temp_dir.hpp"
#include "platform/utf16.hpp"
#include "repo/access.hpp"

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

}  // namespace
}  // namespace zentrivo::repo

#endif
