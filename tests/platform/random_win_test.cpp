// Random values on Windows come from the system's generator.
#ifdef _WIN32
#include "platform/random.hpp"

#include <gtest/gtest.h>

namespace zentrivo::platform {
namespace {

TEST(PlatformWindows, RandomValuesComeFromTheSystem) {
  EXPECT_NE(random_u64(), random_u64());
}

}  // namespace
}  // namespace zentrivo::platform

#endif
