/*
 * Checks how a local review gets its inputs: diff text produced by real git commands, a branch
 * label, and the intent or argument text a user names. The git tests build a throwaway repository,
 * put it into a known state, then call the functions directly and search the returned diff or the
 * caught error message. The file tests write small fixtures into a temporary directory and compare
 * what comes back byte for byte. Much of the weight is on exact error wording, so rewording a
 * message in the code under test means changing it here too.
 */
#include "bin/zentrivo/local_input.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "platform/files.hpp"
#include "support/errors.hpp"
#include "support/git_repo.hpp"

namespace zentrivo::cli {
namespace {

using test::error_of;

// The two edits are told apart by where they live: "two" is only in the work tree, while b.txt is
// only added to the index. A diff against main therefore shows both, the staged diff shows just
// b.txt, and the working-tree diff, which compares with the index, shows just "two".
TEST(LocalInput, DiffSourcesRunTheirGitCommands) {
  test::GitRepo repo;
  repo.write("a.txt", "one\n");
  repo.commit_all("first");
  repo.write("a.txt", "one\ntwo\n");
  repo.write("b.txt", "staged\n");
  repo.git({"add", "b.txt"});

  std::string base = local_diff_for_mode(repo.path(), {.base = "main"});
  EXPECT_NE(base.find("+two"), std::string::npos);
  EXPECT_NE(base.find("+staged"), std::string::npos);
  std::string staged = local_diff_for_mode(repo.path(), {.staged = true});
  EXPECT_EQ(staged.find("+two"), std::string::npos);
  EXPECT_NE(staged.find("+staged"), std::string::npos);
  std::string work = local_diff_for_mode(repo.path(), {.working_tree = true});
  EXPECT_NE(work.find("+two"), std::string::npos);
  EXPECT_EQ(work.find("+staged"), std::string::npos);
}

// With its default core.quotePath, git would print the two bytes of the accented letter as octal
// escapes inside quotes, and the header would no longer hold the file's real name.
TEST(LocalInput, PathsComeBackUnquoted) {
  test::GitRepo repo;
  repo.write("caf\xC3\xA9.txt", "x\n");
  repo.commit_all("first");
  repo.write("caf\xC3\xA9.txt", "y\n");
  std::string diff = local_diff_for_mode(repo.path(), {.working_tree = true});
  EXPECT_NE(diff.find("diff --git a/caf\xC3\xA9.txt b/caf\xC3\xA9.txt"), std::string::npos) << diff;
}

TEST(LocalInput, Refusals) {
  test::GitRepo repo;
  repo.write("a.txt", "one\n");
  repo.commit_all("first");
  // A leading hyphen must be caught before git runs, since git would parse the value as an option:
  // --output=/tmp/x would send the diff to a file.
  EXPECT_EQ(error_of([&] { local_diff_for_mode(repo.path(), {.base = "-x"}); }),
            "--base must be a ref, not an option (got -x)");
  EXPECT_EQ(error_of([&] { flat_local_diff(repo.path(), std::string("--output=/tmp/x")); }),
            "--base must be a ref, not an option (got --output=/tmp/x)");
  // A hyphen elsewhere is a ref name; this one does not exist, so git refuses it.
  EXPECT_NE(error_of([&] {
              local_diff_for_mode(repo.path(), {.base = "main-x"});
            }).find("git diff main-x -- failed: fatal:"),
            std::string::npos);
  // The tree is clean after the commit, so git succeeds with no output. That counts as an error,
  // and the two entry points suggest different remedies.
  EXPECT_EQ(error_of([&] { local_diff_for_mode(repo.path(), {.working_tree = true}); }),
            "empty diff \xE2\x80\x94 nothing to review. Pass --base <ref>, --staged or "
            "--working-tree, or pipe a diff in.");
  EXPECT_EQ(error_of([&] { flat_local_diff(repo.path(), std::string("main")); }),
            "empty diff \xE2\x80\x94 nothing to review. Pass --base <ref>, or pipe one in (`git "
            "diff --staged | zentrivo --local`).");
}

TEST(LocalInput, NotACheckoutCarriesGitsMessage) {
  platform::TempDir dir;
  std::string err = error_of([&] { flat_local_diff(dir.path(), std::string("main")); });
  EXPECT_TRUE(err.starts_with("git diff main failed: ")) << err;
  // The first letter is left out so that both "Not a git repository" and "not a git repository"
  // match.
  EXPECT_NE(err.find("ot a git repository"), std::string::npos) << err;
  EXPECT_FALSE(err.ends_with("\n"));
  EXPECT_TRUE(error_of([&] {
                local_diff_for_mode("/no/such/dir", {.working_tree = true});
              }).starts_with("could not run git: "));
}

TEST(LocalInput, BranchLabelAndFallbacks) {
  test::GitRepo repo;
  repo.write("a.txt", "one\n");
  repo.commit_all("first");
  repo.git({"checkout", "-q", "-b", "feature/x"});
  EXPECT_EQ(current_branch_label(repo.path(), "local changes"), "feature/x");
  // A detached HEAD has no branch name, so the caller's fallback is returned.
  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(current_branch_label(repo.path(), fallback_label({.staged = true})), "staged changes");
  EXPECT_EQ(fallback_label({.working_tree = true}), "working-tree changes");
  EXPECT_EQ(fallback_label({}), "local changes");
  EXPECT_EQ(fallback_label({.base = "main"}), "local changes");
  platform::TempDir not_git;
  EXPECT_EQ(current_branch_label(not_git.path(), "local changes"), "local changes");
}

TEST(LocalInput, IntentAndArgValues) {
  platform::TempDir dir;
  auto file = dir.path() / "intent.md";
  std::ofstream(file, std::ios::binary) << "Make it faster.\n";
  // An empty intent is still an intent: it comes back as an empty string, distinct from the
  // nullopt returned when neither source is given.
  EXPECT_EQ(read_intent(std::string(""), std::nullopt, 100), std::optional<std::string>(""));
  EXPECT_EQ(read_intent(std::nullopt, file, 100), std::optional<std::string>("Make it faster.\n"));
  EXPECT_EQ(read_intent(std::nullopt, std::nullopt, 100), std::nullopt);
  EXPECT_TRUE(error_of([&] {
                read_intent(std::nullopt, dir.path() / "missing", 100);
              }).starts_with("reading --intent-file " + (dir.path() / "missing").string() + ": "));
  auto bad = dir.path() / "bad.txt";
  std::ofstream(bad, std::ios::binary) << "\xFF\xFE";
  EXPECT_TRUE(error_of([&] { read_intent(std::nullopt, bad, 100); }).find("UTF-8") !=
              std::string::npos);

  EXPECT_EQ(read_arg_value(""), "");
  // Only a leading @ names a file; elsewhere it is ordinary text.
  EXPECT_EQ(read_arg_value("a@b"), "a@b");
  EXPECT_EQ(read_arg_value("@" + file.string()), "Make it faster.\n");
  // A lone @ names an empty path, hence nothing between "reading " and the colon.
  std::string err = error_of([] { read_arg_value("@"); });
  EXPECT_TRUE(err.starts_with("reading : ")) << err;
}

// An intent is read as far as the characters kept need, and one more: four bytes
// each at most, never a character cut in two, whatever the cap.
TEST(LocalInput, IntentFilesAreReadAsFarAsIsKept) {
  platform::TempDir dir;
  // The euro sign takes bytes 10 to 12.
  const std::string all = "aaaaabbbbb\xE2\x82\xAC" + std::string(100, 'z');
  const auto file = dir.path() / "intent.md";
  std::ofstream(file, std::ios::binary) << all;
  // The byte budget is 4 * (keep + 1): keeping 1 reads 8 bytes, and keeping 3 reads 16, which is
  // ten letters, the three-byte euro sign and three z's. At UINT64_MAX that sum would wrap to 0,
  // yet the whole file must still come back.
  const struct {
    uint64_t keep;
    std::string want;
  } cases[] = {
      {0, "aaaa"},
      {1, "aaaaabbb"},
      {2, "aaaaabbbbb"},  // 12 bytes end inside the euro sign
      {3, all.substr(0, 16)},
      {1000, all},
      {UINT64_MAX, all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep);
    EXPECT_EQ(read_intent(std::nullopt, file, c.keep), c.want);
  }
}

TEST(LocalInput, ArgValueFilesAreCappedAndNeverDevices) {
  platform::TempDir dir;
  auto big = dir.path() / "big.txt";
  // One byte over the limit is refused, while the file of exactly the limit below is read whole.
  std::ofstream(big) << std::string(platform::kMaxNamedTextBytes + 1, 'x');
  auto fits = dir.path() / "fits.txt";
  std::ofstream(fits) << std::string(platform::kMaxNamedTextBytes, 'x');
  EXPECT_EQ(read_arg_value("@" + fits.string()).size(), platform::kMaxNamedTextBytes);
  EXPECT_EQ(error_of([&] { read_arg_value("@" + big.string()); }),
            "reading " + big.string() + ": larger than the 1 MiB limit");
  // This device never reaches an end, so the read itself has to stop at the cap.
  EXPECT_EQ(error_of([] { read_arg_value("@/dev/zero"); }),
            "reading /dev/zero: larger than the 1 MiB limit");
  EXPECT_EQ(error_of([&] { read_arg_value("@" + dir.path().string()); }),
            "reading " + dir.path().string() + ": is a directory");
  // A link to a regular file is read: the user named it on purpose.
  std::filesystem::create_symlink(fits, dir.path() / "link.txt");
  EXPECT_EQ(read_arg_value("@" + (dir.path() / "link.txt").string()).size(),
            platform::kMaxNamedTextBytes);
}

}  // namespace
}  // namespace zentrivo::cli
