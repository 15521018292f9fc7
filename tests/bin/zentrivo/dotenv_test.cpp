#include "bin/zentrivo/dotenv.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/temp_dir.hpp"

namespace zentrivo::cli {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

TEST(DotEnv, ParsesTheUsualForms) {
  struct Case {
    std::string content;
    Vars want;
  } cases[] = {
      {"", {}},
      {"A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
      {"\xEF\xBB\xBF# comment\n\n  A = 1  \r\nexport B=2\n", {{"A", "1"}, {"B", "2"}}},
      {"A=x # note\nB=x#y\nC=\n", {{"A", "x"}, {"B", "x#y"}, {"C", ""}}},
      {"A='$HOME \\n # kept'\n", {{"A", "$HOME \\n # kept"}}},
      {"A=\"line\\nnext \\\"q\\\" \\\\\" # c\n", {{"A", "line\nnext \"q\" \\"}}},
      {"A=\"two\nlines\"\nB=1", {{"A", "two\nlines"}, {"B", "1"}}},
      {"export=1\nexport.x=2\n", {{"export", "1"}, {"export.x", "2"}}},
      {"URL=https://h/x?a=b&c=d\n", {{"URL", "https://h/x?a=b&c=d"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto got = parse_dotenv(c.content);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
  }
}

TEST(DotEnv, MalformedContentRefusesTheWholeFile) {
  for (std::string bad : std::vector<std::string>{
           "A=1\nnot a setting\n", "=1\n", "1A=2\n", "A B=1\n", "A='open\n", "A=\"open\n",
           "A=\"x\" trailing\n", "A=\"\\q\"\n", std::string("A=nul\0x\n", 8)}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_dotenv(bad));
  }
}

TEST(DotEnv, FoundInTheNearestDirectoryUpward) {
  platform::TempDir root;
  auto deep = root.path() / "a" / "b";
  std::filesystem::create_directories(deep);
  std::filesystem::create_directory(deep / ".env");  // a directory is not the file
  EXPECT_FALSE(find_dotenv(deep).has_value() && find_dotenv(deep)->parent_path() == deep);
  std::ofstream(root.path() / ".env") << "A=1\n";
  EXPECT_EQ(find_dotenv(deep), root.path() / ".env");
  std::ofstream(root.path() / "a" / ".env") << "A=2\n";
  EXPECT_EQ(find_dotenv(deep), root.path() / "a" / ".env");
}

}  // namespace
}  // namespace zentrivo::cli
