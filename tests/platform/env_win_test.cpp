// The environment on Windows is read and written as UTF-8.
#ifdef _WIN32
#include "platform/env.hpp"

#include <gtest/gtest.h>

#include "platform/utf16.hpp"

namespace zentrivo::platform {
namespace {

TEST(PlatformWindows, EnvironmentIsUtf8) {
  set_env("ZENTRIVO_WIN_ENV", "\xe2\x82\xac uro");
  EXPECT_EQ(get_env("ZENTRIVO_WIN_ENV"), "\xe2\x82\xac uro");
  EXPECT_EQ(widen("\xe2\x82\xac"), L"\u20ac");
  unset_env("ZENTRIVO_WIN_ENV");
  EXPECT_EQ(get_env("ZENTRIVO_WIN_ENV"), std::nullopt);
}

}  // namespace
}  // namespace zentrivo::platform

#endif
