// Text and paths on both systems: the UTF-8 pair, the real place of a path, and the
// directory a writer creates first.
#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "platform/files.hpp"
#include "platform/temp_dir.hpp"

namespace zentrivo::platform {
namespace {

namespace fs = std::filesystem;

// é, ✓, 日本 and U+1D11E, outside the Basic Multilingual Plane (two UTF-16 units).
const std::vector<std::string> kNames = {"r\xC3\xA9po", "\xE2\x9C\x93", "\xE6\x97\xA5\xE6\x9C\xAC",
                                         "\xF0\x9D\x84\x9E"};

TEST(PathText, Utf8NamesTheSameFileBothWays) {
#ifdef _WIN32
  const std::vector<std::wstring> wide = {L"r\u00e9po", L"\u2713", L"\u65e5\u672c",
                                          L"\xD834\xDD1E"};
#endif
  TempDir dir;
  for (size_t i = 0; i < kNames.size(); ++i) {
    const std::string& name = kNames[i];
    SCOPED_TRACE(name);
    const fs::path p = path_from_utf8(name);
#ifdef _WIN32
    EXPECT_EQ(p.native(), wide[i]);
#endif
    EXPECT_EQ(path_to_utf8(p), name);
    std::ofstream(dir.path() / p) << name;
    std::string back;
    ASSERT_EQ(read_regular_file(dir.path() / p, back).status, FileRead::Ok);
    EXPECT_EQ(back, name);
  }
  std::vector<std::string> listed;
  for (const DirEntry& e : list_directory(dir.path())) listed.push_back(e.name);
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> want = kNames;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed, want);
  // Nested, in the generic form.
  const fs::path nested = path_from_utf8(kNames[0] + "/" + kNames[3] + "/f");
  EXPECT_EQ(generic_path_to_utf8(nested), kNames[0] + "/" + kNames[3] + "/f");
#ifdef _WIN32
  EXPECT_EQ(display_path(LR"(\\?\C:\x\y)"), R"(C:\x\y)");
  EXPECT_EQ(display_path(LR"(\\?\UNC\server\share\f)"), R"(\\server\share\f)");
  // An unpaired surrogate, which no UTF-8 holds, shows as U+FFFD.
  EXPECT_EQ(path_to_utf8(fs::path(L"a\xD834"
                                  L"b")),
            "a\xEF\xBF\xBD"
            "b");
#else
  // Bytes that are not UTF-8 stay as they are, except in a message.
  EXPECT_EQ(path_to_utf8(path_from_utf8("a\xFF")), "a\xFF");
  EXPECT_EQ(display_path(path_from_utf8("a\xFF")), "a\xEF\xBF\xBD");
#endif
}

TEST(PathText, ParentToCreateLeavesRootsAndDrivesAlone) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"out/r.json", "out"},
      {"a/b/r.json", "a/b"},
      {"r.json", ""},
      {"/r.json", ""},
#ifdef _WIN32
      {"Z:o.json", ""},
      {R"(\\.\NUL)", ""},
      {"//./NUL", ""},
      {R"(Z:\o.json)", ""},
      {R"(Z:\d\o.json)", R"(Z:\d)"},
#endif
  };
  for (const auto& [path, parent] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(parent_to_create(path_from_utf8(path)), path_from_utf8(parent));
  }
}

TEST(RealPath, NamesWhereThePathReallyIs) {
  TempDir dir;
  fs::create_directories(dir.path() / "Sub" / "SECRET");
  std::ofstream(dir.path() / "Sub" / "SECRET" / "key.py") << "x";
  std::error_code ec;
  const fs::path root = real_path(dir.path(), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(real_path(dir.path() / "Sub" / "." / "SECRET" / ".." / "SECRET" / "key.py", ec),
            root / "Sub" / "SECRET" / "key.py");
  EXPECT_FALSE(ec);
  real_path(dir.path() / "absent", ec);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
#ifdef _WIN32
  // The letter case on disk, whatever the spelling; the API's own forms of a path.
  for (const std::wstring& spelt :
       {root.native() + LR"(\sub\secret\KEY.PY)", root.native() + L"/SUB/Secret/Key.py",
        LR"(\\?\)" + root.native() + LR"(\Sub\SECRET\key.py)",
        LR"(\\.\)" + root.native() + LR"(\sub\SECRET\key.py)"}) {
    SCOPED_TRACE(path_to_utf8(spelt));
    EXPECT_EQ(real_path(spelt, ec), root / "Sub" / "SECRET" / "key.py");
    EXPECT_FALSE(ec);
  }
#endif
}

}  // namespace
}  // namespace zentrivo::platform
