#include "agent/tools.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/error.hpp"
#include "core/text.hpp"
#include "repo/repo_tree.hpp"

namespace zentrivo::agent {
namespace {

using drevmoth::Json;
using drevmoth::ToolError;
using drevmoth::ToolOutput;
using testing_repo::TempTree;

// The text the model reads for one call (an InvalidArguments display included).
std::string call(const drevmoth::ToolRegistry& r, const std::string& tool, const Json& args) {
  auto result = r.get(tool)->call(args.dump());
  if (auto* out = std::get_if<ToolOutput>(&result)) {
    EXPECT_FALSE(out->is_error);
    return out->content;
  }
  return std::get<ToolError>(result).display();
}

class RepoToolsTest : public ::testing::Test {
 protected:
  RepoToolsTest() {
    tree.write("src/lib.rs", "fn helper() {}\nfn main() {\n    helper();\n}\n");
    tree.write("tests/lib_test.rs", "fn t() { helper(); }\n");
    tree.write(".git/config", "[core]\n");
  }
  drevmoth::ToolRegistry tools(bool grep_context = true) {
    return repo_tools(tree.root(), {grep_context, 8});
  }
  TempTree tree;
};

TEST_F(RepoToolsTest, DefinitionsInNameOrder) {
  auto r = tools();
  std::vector<std::string> names;
  for (const auto& d : r.definitions()) names.push_back(d["function"]["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"grep", "list_dir", "read_file", "references"}));
  EXPECT_EQ(r.get("list_dir")->definition().dump(),
            R"({"function":{"description":"List entries directly under a directory. Directories )"
            R"(end with `/`; a symlink is shown with its target as `name -> target`.","name":)"
            R"("list_dir","parameters":{"properties":{"path":{"description":"Directory path )"
            R"(relative to the repository root.","type":"string"}},"required":["path"],"type":)"
            R"("object"}},"type":"function"})");
  Json grep = r.get("grep")->parameters();
  EXPECT_EQ(grep["properties"]["context"]["default"], nullptr);
  EXPECT_EQ(grep["properties"]["context"]["format"], "uint32");
  EXPECT_TRUE(grep["properties"]["context"]["description"].get<std::string>().find(
                  "(0-8, default 0).\n\nOmit it") != std::string::npos);
}

TEST_F(RepoToolsTest, Grep) {
  auto r = tools();
  EXPECT_EQ(call(r, "grep", {{"pattern", "helper\\(\\)"}}),
            "src/lib.rs:1: fn helper() {}\nsrc/lib.rs:3: helper();\ntests/lib_test.rs:1: fn t() { "
            "helper(); }");
  EXPECT_EQ(call(r, "grep", {{"pattern", "main"}, {"context", 1}}),
            "src/lib.rs-1- fn helper() {}\nsrc/lib.rs:2: fn main() {\nsrc/lib.rs-3- helper();");
  // The setting off: context is ignored.
  EXPECT_EQ(call(tools(false), "grep", {{"pattern", "main"}, {"context", 3}}),
            "src/lib.rs:2: fn main() {");
  EXPECT_EQ(call(r, "grep", {{"pattern", "nothing-here"}}), "(no matches)");
  EXPECT_EQ(call(r, "grep", {{"pattern", "("}}).substr(0, 17), "Error: bad regex:");
  EXPECT_EQ(call(r, "grep", {{"pattern", "x"}, {"context", 3.0}}),
            "invalid arguments for `grep`: invalid type: floating point `3.0`, expected u32");
  // A catastrophic-backtracking pattern runs in linear time and simply finds nothing.
  tree.write("big.txt", std::string(200000, 'a') + "!\n");
  EXPECT_EQ(call(r, "grep", {{"pattern", "(a+)+$"}}), "(no matches)");
}

TEST_F(RepoToolsTest, GrepSymlinkNotesAndCap) {
  for (int i = 0; i < 11; ++i) tree.link("../outside" + std::to_string(i), "l" + std::to_string(i));
  std::string out = call(tools(), "grep", {{"pattern", "nothing-here"}});
  EXPECT_TRUE(
      out.starts_with("(no matches)\n\nSymlinks not followed. An unmarked one points "
                      "inside the repository"))
      << out;
  EXPECT_TRUE(out.ends_with("\n  … and 1 more")) << out;

  std::string line = "hit " + std::string(190, 'z') + "é\n";
  std::string many;
  for (int i = 0; i < 60; ++i) many += line;
  tree.write("many.txt", many);
  out = call(tools(), "grep", {{"pattern", "hit"}});
  EXPECT_EQ(text::char_count(out), 6000u);  // cut mid-line, symlink text gone with it
  EXPECT_EQ(out.find("Symlinks"), std::string::npos);
}

TEST_F(RepoToolsTest, ReadFileAndListDir) {
  auto r = tools();
  EXPECT_EQ(call(r, "read_file", {{"path", "src/lib.rs"}, {"start", 2}, {"end", 3}}),
            "2: fn main() {\n3:     helper();");
  EXPECT_EQ(call(r, "read_file", {{"path", "/src/lib.rs"}, {"start", 0}, {"end", 99}}).substr(0, 3),
            "1: ");
  EXPECT_EQ(call(r, "read_file", {{"path", "src/lib.rs"}, {"start", 9}}), "");
  EXPECT_EQ(call(r, "read_file", {{"path", "src/lib.rs"}, {"start", 3}, {"end", 2}}), "");
  EXPECT_EQ(call(r, "read_file", {{"path", "src/lib.rs"}, {"start", 4}, {"end", 1}}), "");
  EXPECT_EQ(call(r, "read_file", {{"path", "../outside.txt"}}).substr(0, 7), "Error: ");
  EXPECT_EQ(call(r, "read_file", {{"path", ".git/config"}}),
            "Error: the repository's .git directory is not readable: .git/config");
  EXPECT_EQ(call(r, "read_file", {{"path", "missing.rs"}}), "Error: path not found: missing.rs");
  EXPECT_EQ(call(r, "read_file", Json::array({"src/lib.rs"})),
            "invalid arguments for `read_file`: invalid length 1, expected struct ReadFileArgs "
            "with 3 elements");
  EXPECT_EQ(call(r, "list_dir", {{"path", ""}}), "src/\ntests/");
  std::filesystem::create_directories(tree.root() / "empty");
  EXPECT_EQ(call(r, "list_dir", {{"path", "empty"}}), "");
  EXPECT_EQ(
      call(r, "list_dir", "src"),
      R"(invalid arguments for `list_dir`: invalid type: string "src", expected struct ListDirArgs)");
}

TEST_F(RepoToolsTest, ReferencesNeverFail) {
  auto r = tools();
  std::string out = call(r, "references", {{"symbol", "helper"}});
  EXPECT_NE(out.find("src/lib.rs:3"), std::string::npos) << out;
  EXPECT_NE(out.find("tests/lib_test.rs:1"), std::string::npos) << out;
  for (std::string symbol : {"", "(((", "nobody_calls_this"})
    EXPECT_FALSE(call(r, "references", {{"symbol", symbol}}).starts_with("Error: ")) << symbol;
}

TEST(ToolOutputText, CapAndErrors) {
  EXPECT_EQ(tool_output("héllo", 2).content, "hé");
  EXPECT_EQ(tool_output("😀😀", 1).content, "😀");
  Error e("outer");
  e.add_context("top");
  std::string long_msg(7000, 'm');
  EXPECT_EQ(tool_error_output(e).content, "Error: top");
  EXPECT_EQ(tool_error_output(Error(long_msg)).content.size(), 7007u);
}

}  // namespace
}  // namespace zentrivo::agent
