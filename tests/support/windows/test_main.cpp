// The test binary's entry on Windows. Tests that cannot run under wine are listed
// here, each group with its reason: they are filtered out, and one stand-in test per
// group reports the skip with that reason, so every run shows what it left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct WineSkip {
  const char* name;     // the stand-in test: WindowsSkip.<name>
  const char* pattern;  // gtest filter patterns, ':'-separated
  const char* reason;
};

// Keep this short and in step with the README's list.
const std::vector<WineSkip> kSkips = {};

class StandIn : public ::testing::Test {
 public:
  explicit StandIn(const WineSkip& s) : skip_(s) {}
  void TestBody() override { GTEST_SKIP() << skip_.reason << " (" << skip_.pattern << ")"; }

 private:
  const WineSkip& skip_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string negative;
  for (const auto& s : kSkips) {
    negative += negative.empty() ? "" : ":";
    negative += s.pattern;
    ::testing::RegisterTest("WindowsSkip", s.name, nullptr, nullptr, __FILE__, __LINE__,
                            [&s]() -> ::testing::Test* { return new StandIn(s); });
  }
  std::string& filter = ::testing::GTEST_FLAG(filter);
  if (!negative.empty()) {
    // A filter given on the command line keeps its positive part.
    filter += filter.find('-') == std::string::npos ? "-" + negative : ":" + negative;
  }
  return RUN_ALL_TESTS();
}
