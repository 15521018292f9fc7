// A temporary directory on the real Windows API lets in this user alone.
#ifdef _WIN32
#include <windows.h>
// Access lists of files.
#include <aclapi.h>

#include <gtest/gtest.h>

#include "platform/temp_dir.hpp"

namespace zentrivo::platform {
namespace {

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

}  // namespace
}  // namespace zentrivo::platform

#endif
