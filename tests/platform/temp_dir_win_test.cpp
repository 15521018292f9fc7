// A temporary directory on the real Windows API lets in this user alone, and goes
// whole, links inside it removed and never followed.
#ifdef _WIN32
#include <windows.h>
// Access lists of files.
#include <aclapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/temp_dir.hpp"
#include "support/windows_links.hpp"

namespace zentrivo::platform {
namespace {

namespace fs = std::filesystem;

// A temporary directory (the clone's) lets in this user alone, whatever the parent
// would have passed down.
TEST(PlatformWindows, TemporaryDirectoryIsPrivate) {
  TempDir dir("zentrivo-private");
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(dir.path().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &sd),
            ERROR_SUCCESS);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(sd, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 1);
  ::LocalFree(sd);
}

// Git writes its pack files read-only, which the system refuses to delete as they
// are; what truly cannot go (a file another handle holds) stays and is named, and
// the rest goes all the same.
TEST(PlatformWindows, RemovalTakesReadOnlyFilesAndNamesWhatStays) {
  fs::path gone;
  {
    TempDir dir("zentrivo-read-only");
    gone = dir.path();
    fs::create_directories(dir.path() / "objects" / "pack");
    for (const char* name : {"objects/pack/pack-1.pack", "objects/pack/pack-1.idx", "top"}) {
      const fs::path p = dir.path() / path_from_utf8(name);
      std::ofstream(p) << "x";
      ASSERT_TRUE(::SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    ASSERT_TRUE(::SetFileAttributesW((dir.path() / "objects").c_str(), FILE_ATTRIBUTE_READONLY));
  }
  EXPECT_FALSE(fs::exists(gone));

  TempDir dir("zentrivo-held");
  fs::create_directory(dir.path() / "a");
  std::ofstream(dir.path() / "a" / "held") << "x";
  std::ofstream(dir.path() / "a" / "free") << "x";
  HANDLE held = ::CreateFileW((dir.path() / "a" / "held").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const fs::path where = dir.path();
  std::optional<Error> failed;
  try {
    dir.remove();
  } catch (const Error& e) {
    failed = e;
  }
  ::CloseHandle(held);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message(), "removing " + display_path(where));
  ASSERT_EQ(failed->chain().size(), 2u);
  EXPECT_TRUE(failed->chain()[1].starts_with(display_path(where / "a" / "held") + ": "))
      << failed->chain()[1];
  EXPECT_FALSE(fs::exists(where / "a" / "free"));
  EXPECT_TRUE(fs::exists(where / "a" / "held"));
  dir.remove();  // tried once: nothing more
  remove_tree(where);
  EXPECT_FALSE(fs::exists(where));
}

// A junction goes with the tree as itself: what it leads to stays.
TEST(PlatformWindows, JunctionsAreRemovedNotFollowed) {
  TempDir outside("zentrivo-outside");
  std::ofstream(outside.path() / "keep.txt") << "kept";
  fs::path gone;
  {
    TempDir dir("zentrivo-links");
    gone = dir.path();
    fs::create_directory(dir.path() / "sub");
    if (!test::make_junction(dir.path() / "sub" / "j", outside.path()))
      GTEST_SKIP() << "junctions cannot be made here (wine 8 supports no reparse points)";
  }
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(outside.path() / "keep.txt"));
}

}  // namespace
}  // namespace zentrivo::platform

#endif
