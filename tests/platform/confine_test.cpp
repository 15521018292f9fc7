// Confinement to a checkout on a real temporary tree: where links lead decides, not
// the text of the path.
#include "platform/confine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/temp_dir.hpp"

namespace zentrivo::platform {
namespace {

namespace fs = std::filesystem;

TEST(Confine, StatusFollowsWhereLinksLead) {
  TempDir tmp;
  const fs::path root = tmp.path() / "repo";
  // The capital G makes the two IntoGit cases below depend on the directory being recognised
  // whatever its letter case.
  fs::create_directories(root / ".Git");
  fs::create_directories(root / "src");
  std::ofstream(root / "src" / "a.rs") << "a\n";
  std::ofstream(root / ".Git" / "config") << "c\n";
  std::ofstream(tmp.path() / "outside") << "o\n";
  // The name begins with "repo", so comparing path strings by prefix alone would wrongly put
  // `sibling` inside the root.
  fs::create_directory(tmp.path() / "repo2");
  fs::create_symlink("src/a.rs", root / "alias");
  // A relative target resolves from the link's own directory: `repo/out` leads to `outside` beside
  // the root.
  fs::create_symlink("../outside", root / "out");
  fs::create_symlink("../repo2", root / "sibling");
  fs::create_symlink(".Git/config", root / "cfg");
  fs::create_symlink("gone", root / "dangling");
  // A link to itself never resolves, and is expected to count as Missing just like a dangling one.
  fs::create_symlink("loop", root / "loop");

  const struct {
    const char* rel;
    Confined::Status status;
  } cases[] = {
      {"src/a.rs", Confined::Inside},  {"alias", Confined::Inside},
      {"", Confined::Inside},          {"out", Confined::Outside},
      {"sibling", Confined::Outside},  {"../outside", Confined::Outside},
      {"cfg", Confined::IntoGit},      {".Git", Confined::IntoGit},
      {"dangling", Confined::Missing}, {"loop", Confined::Missing},
      {"nope", Confined::Missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    const Confined got = confine(root, c.rel);
    EXPECT_EQ(got.status, c.status);
    // The root comes back canonical even when the path is refused; the temporary directory may
    // itself lie behind a link.
    EXPECT_EQ(got.root, fs::canonical(root));
    EXPECT_EQ(got.path.empty(), c.status != Confined::Inside);
  }
  EXPECT_EQ(confine(root, "alias").path, fs::canonical(root / "src" / "a.rs"));

  // A missing root has its own status, distinct from a missing path under an existing root.
  const Confined no_root = confine(tmp.path() / "nope", "a");
  EXPECT_EQ(no_root.status, Confined::NoRoot);
  EXPECT_EQ(no_root.error, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace zentrivo::platform
