// Loading shared libraries on first need: found by name, functions resolved, and a
// clear error for a library or a symbol that is not there.
#include "platform/library.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "core/error.hpp"

namespace zentrivo::platform {
namespace {

// The C runtime every process of this system has loaded.
#ifdef _WIN32
constexpr const char* kLibc = "msvcrt.dll";
#else
constexpr const char* kLibc = "libc.so.6";
#endif

TEST(SharedLibrary, ResolvesFunctionsAndNamesWhatIsMissing) {
  const SharedLibrary libc(kLibc);
  using Strlen = size_t (*)(const char*);
  const auto len = reinterpret_cast<Strlen>(libc.symbol("strlen"));
  EXPECT_EQ(len("four"), 4u);
  try {
    (void)libc.symbol("zentrivo_no_such_function");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), std::string(kLibc) + ": no symbol zentrivo_no_such_function");
  }
  try {
    SharedLibrary missing("libzentrivo-not-there.so.1");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "cannot load libzentrivo-not-there.so.1");
    EXPECT_EQ(e.chain().size(), 2u);
  }
}

}  // namespace
}  // namespace zentrivo::platform
