// Files on the real Windows API (under wine on the build machine): exclusive
// creation, links refused, pending files, bounded reads, directory ids.
#ifdef _WIN32
#include <windows.h>

#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "platform/temp_dir.hpp"
#include "platform/utf16.hpp"
#include "support/windows_links.hpp"

namespace zentrivo::platform {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(PlatformWindows, ExclusiveCreateAppendAndRemove) {
  TempDir dir;
  auto p = dir.path() / "f";
  write_new_file_exclusive(p, "one");
  EXPECT_THROW(write_new_file_exclusive(p, "two"), Error);
  append_file(p, "+more");
  EXPECT_EQ(slurp(p), "one+more");
  EXPECT_TRUE(remove_file(p));
  EXPECT_FALSE(remove_file(p));
  fs::create_directory(dir.path() / "d");
  EXPECT_THROW(remove_file(dir.path() / "d"), Error);
}

TEST(PlatformWindows, LinksAreNotFollowedWhereRefused) {
  TempDir dir;
  auto link = dir.path() / "link";
  ::CreateSymbolicLinkW(link.c_str(), (dir.path() / "target").c_str(),
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // Wine reports success but makes no link; Windows needs developer mode or rights.
  DWORD attrs = ::GetFileAttributesW(link.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "symbolic links cannot be created here (wine makes none)";
  EXPECT_THROW(write_new_file_exclusive(link, "x"), Error);
  EXPECT_FALSE(fs::exists(dir.path() / "target"));
  std::ofstream(dir.path() / "target") << "secret";
  std::string out;
  EXPECT_NE(read_regular_file(link, out).status, FileRead::Ok);
  EXPECT_EQ(read_regular_file(link, out, UINT64_MAX, true).status, FileRead::Ok);
  EXPECT_EQ(out, "secret");
  // Appending is the user's own `>>`: through the link.
  append_file(link, "+x");
  EXPECT_EQ(slurp(dir.path() / "target"), "secret+x");
}

// A link to a directory is listed as a link, from the listing's own record (a
// reparse point), never as the directory it leads to; one that leads nowhere too.
TEST(PlatformWindows, DirectoryLinksAreListedAsLinks) {
  TempDir outside("zentrivo-outside"), dir("zentrivo-listed");
  fs::create_directory(dir.path() / "d");
  const auto link = test::make_directory_link(dir.path() / "l", outside.path());
  if (link == test::DirectoryLink::None) GTEST_SKIP() << "no link to a directory can be made here";
  // wine lists no Unix link that leads nowhere, and reads no link's target back.
  const bool junctions = link == test::DirectoryLink::Junction;
  if (junctions) ASSERT_TRUE(test::make_junction(dir.path() / "n", dir.path() / "nowhere"));
  std::optional<ListingFailure> failure;
  auto entries = list_directory(dir.path(), failure);
  EXPECT_FALSE(failure);
  std::map<std::string, DirEntry::Kind> kinds;
  for (const auto& e : entries) kinds[e.name] = e.kind;
  std::map<std::string, DirEntry::Kind> want = {{"d", DirEntry::Directory},
                                                {"l", DirEntry::Symlink}};
  if (junctions) want["n"] = DirEntry::Symlink;
  EXPECT_EQ(kinds, want);
  if (junctions) EXPECT_EQ(read_link(dir.path() / "l"), outside.path());
  EXPECT_EQ(read_link(dir.path() / "d"), std::nullopt);
  test::remove_directory_link(dir.path() / "l", link);
}

TEST(PlatformWindows, PendingFileIsRemovedUnlessRenamedOverTheTarget) {
  TempDir dir;
  const auto target = dir.path() / "out.json";
  std::ofstream(target) << "old";
  {
    PendingFile f(dir.path() / "a.tmp");
    f.write("{}");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "a.tmp"));
  {
    PendingFile f(dir.path() / "b.tmp");
    f.write("{\"x\":1}");
    f.set_mode(0600);
    f.rename_onto(target);
  }
  EXPECT_EQ(slurp(target), "{\"x\":1}");
  EXPECT_FALSE(fs::exists(dir.path() / "b.tmp"));
  EXPECT_THROW(PendingFile(dir.path() / "out.json"), Error);
  EXPECT_EQ(slurp(target), "{\"x\":1}");
}

TEST(PlatformWindows, ReadRegularFileRefusesDirectoriesDevicesAndLargeFiles) {
  TempDir dir;
  std::string out;
  EXPECT_EQ(read_regular_file(dir.path(), out).status, FileRead::NotRegular);
  EXPECT_EQ(read_regular_file("NUL", out).status, FileRead::NotRegular);
  std::ofstream(dir.path() / "f", std::ios::binary) << "0123456789";
  EXPECT_EQ(read_regular_file(dir.path() / "f", out, 5).status, FileRead::TooLarge);
  ASSERT_EQ(read_regular_file(dir.path() / "f", out).status, FileRead::Ok);
  EXPECT_EQ(out, "0123456789");
  EXPECT_EQ(read_regular_file(dir.path() / "absent", out).status, FileRead::Failed);
}

// What the user names is read as `<` reads it: a device too, only a directory
// refused, and never past the limit.
TEST(PlatformWindows, ReadStreamReadsDevicesAndStopsAtTheLimit) {
  TempDir dir;
  std::string out = "stale";
  EXPECT_EQ(read_stream(dir.path(), out, 100).status, FileRead::NotRegular);
  EXPECT_EQ(read_stream("NUL", out, 100).status, FileRead::Ok);
  EXPECT_EQ(out, "");
  std::ofstream(dir.path() / "f", std::ios::binary) << "0123456789";
  EXPECT_EQ(read_stream(dir.path() / "f", out, 5).status, FileRead::TooLarge);
  EXPECT_EQ(out, "01234");
  EXPECT_EQ(read_stream(dir.path() / "f", out, 10).status, FileRead::Ok);
  EXPECT_EQ(out, "0123456789");
  EXPECT_EQ(read_stream(dir.path() / "absent", out, 10).status, FileRead::Failed);
}

TEST(PlatformWindows, WriteIntoExistingNeverCreates) {
  TempDir dir;
  EXPECT_THROW(write_into_existing(dir.path() / "absent", "x"), Error);
  EXPECT_FALSE(fs::exists(dir.path() / "absent"));
  write_into_existing("NUL", "x");
  EXPECT_EQ(inspect_path("NUL").kind, PathInfo::Other);
  EXPECT_EQ(inspect_path(dir.path() / "absent").kind, PathInfo::Missing);
  EXPECT_EQ(inspect_path(dir.path()).kind, PathInfo::Directory);
  std::ofstream(dir.path() / "f") << "long content";
  write_into_existing(dir.path() / "f", "short");
  EXPECT_EQ(slurp(dir.path() / "f"), "short");
  EXPECT_EQ(inspect_path(dir.path() / "f").kind, PathInfo::Regular);
}

// Its id tells it from a directory made in its place; the first one is moved aside,
// not removed, so the system cannot hand its id out again.
TEST(PlatformWindows, DirectoryMadeInItsPlaceHasAnotherId) {
  TempDir dir("zentrivo-private");
  TempDir aside("zentrivo-aside");
  const fs::path path = dir.path() / "made";
  ASSERT_TRUE(create_private_directory(path));
  const auto id = own_directory_id(path);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(own_directory_id(path), id);
  fs::rename(path, aside.path() / "moved");
  fs::create_directory(path);
  EXPECT_NE(own_directory_id(path), id);
  EXPECT_EQ(own_directory_id(aside.path() / "moved"), id);
}

}  // namespace
}  // namespace zentrivo::platform

#endif
