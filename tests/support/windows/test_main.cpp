// The test binary's entry on Windows. Tests that cannot run here are listed in one
// place, each group with its reason and, where the need can be checked, the check:
// a group whose need is met runs (Git for Windows on PATH runs the git group). The
// others are filtered out, and one stand-in test per group reports the skip with its
// reason, so every run shows what it left out.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "support/hang_guard.hpp"

namespace {

namespace fs = std::filesystem;

// Whether `git` starts as a child process and answers: Git for Windows does; the
// Linux git under wine is no Windows program and is not found on its PATH.
bool git_starts() {
  try {
    auto r = zentrivo::platform::run_process({"git", "--version"},
                                             {.timeout = zentrivo::test::kHangBound});
    return !r.timed_out && r.exit_code == 0 && r.out.starts_with("git version");
  } catch (const std::exception&) {
    return false;  // not found on PATH
  }
}

// Whether std::filesystem makes a symbolic link here, as the tests do. mingw's
// library has no create_symlink, and wine reports success but makes no link.
bool symlinks_work() {
  zentrivo::platform::TempDir dir("zentrivo-link-probe");
  std::error_code ec;
  fs::create_symlink("target", dir.path() / "link", ec);
  return !ec && fs::is_symlink(dir.path() / "link", ec);
}

bool under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

bool git_standin_used = false;

// Under wine, where the Linux git does not start from a Windows program, git is the
// stand-in built beside the tests, which hands each call to the Linux git: its
// folder goes first on PATH, for this process and the programs it starts.
void use_the_git_standin() {
  if (!under_wine() || git_starts()) return;
  git_standin_used = true;
  namespace platform = zentrivo::platform;
  const fs::path dir = fs::absolute(platform::path_from_utf8(ZENTRIVO_GIT_STANDIN_DIR));
  platform::set_env("PATH",
                    platform::path_to_utf8(dir) + ";" + platform::get_env("PATH").value_or(""));
}

// Whether the system keeps the access list a file is made with. wine keeps none: it
// shows one made from the Unix mode bits (SYSTEM and the owner, never protected).
bool access_lists_kept() {
  return !under_wine();
}

// Whether a new environment block is set whole. wine sets it one variable at a time.
bool environment_block_set_whole() {
  return !under_wine();
}

struct WineSkip {
  const char* name;     // the stand-in test: WindowsSkip.<name>
  const char* pattern;  // gtest filter patterns, ':'-separated
  const char* reason;
  bool (*met)();  // nullptr: never met on Windows
};

// Keep this short and in step with the README's list.
const std::vector<WineSkip> kSkips = {
    {"Git",
     "AgenticPullRequest.*:AgenticTest.*:CloneTest.*:ReviewLocal.*:ExplainFinding.*:"
     "SampledToolCall.*:Explain.*:LocalReviewE2E.*:HostileInputE2E.*:ExplainFindingE2E.*:"
     "FromASubdirectory.*:DotEnvTracking.*:CliBinary.ADotEnvThatGitTracksIsNotLoaded:"
     "RepoWalk.MatchesGitOnATrickyTree:RepoWalk.GlobalExcludesDefaultToXdg:"
     "RepoWalk.ParentIgnoreFilesApplyToASubdirectoryRoot:"
     "RepoWalk.DotIgnoreFilesOutrankGitAndApplyOutsideGit:"
     "RepoWalk.PrunesGitInAnyCaseKeepsHiddenReportsLinks:"
     "RepoExcludes.ConfigPrecedenceIncludesAndSyntaxAsGitReadsThem:"
     "RepoExcludes.EnvironmentChoosesTheFiles:RepoExcludes."
     "LinkedWorktreeSharesTheMainRepositoryFiles:"
     "RepoGrep.IgnoreRulesHiddenFilesGitDirectoriesAndLinks:LocalInput."
     "DiffSourcesRunTheirGitCommands:"
     "LocalInput.PathsComeBackUnquoted:LocalInput.Refusals:LocalInput."
     "NotACheckoutCarriesGitsMessage:"
     "LocalInput.BranchLabelAndFallbacks",
     "they run git on a temporary repository, and no git starts here as a child process (Git "
     "for Windows on PATH, or under wine the tests' git.exe, which hands each call to the Linux "
     "git)",
     git_starts},
    {"GitScripts",
     "CloneTest.SparseCloneAtTheHeadWithTheCredentialNowhere:"
     "CloneTest.TokenInTheUrlIsMovedOffTheCommandLineAndTracingIsOff:"
     "CloneTest.SparseCheckoutUnknownFallsBackToAPlainClone:"
     "CloneTest.ASwappedDirectoryRefusedInTheFallbackEndsTheClone:"
     "CloneTest.FallbackPhrasesInTheUrlAreNotGitsComplaint:CloneTest.ASlowStepIsKilledAndRetried",
     "they put a shell script in git's place, to log its arguments or fail on purpose, and "
     "Windows starts no shell script as a program",
     nullptr},
    {"UnixPathsFromGit",
     "RepoWalk.MatchesGitOnATrickyTree:RepoExcludes."
     "ConfigPrecedenceIncludesAndSyntaxAsGitReadsThem:"
     "RepoExcludes.LinkedWorktreeSharesTheMainRepositoryFiles",
     "git writes or prints a path there (core.excludesFile, a worktree's gitdir file, the "
     "excludes file it names) that the program reads too, and the Linux git behind the tests' "
     "git.exe writes Unix paths; they run with Git for Windows",
     [] { return !git_standin_used; }},
    {"SymbolicLinks",
     "RepoAccess.*:RepoFileTest.*:Confine.StatusFollowsWhereLinksLead:RunLogFile."
     "FailuresAreOneWarning:"
     "RepoGrep.MatchLinesAndTheCap:RepoGrep."
     "ResultsFollowTheDirectoriesOwnOrderAndLinksOutliveTheCap:"
     "RepoToolsTest.GrepSymlinkNotesAndCap:"
     "LocalLoad.LinksAreFollowedOnlyWithinTheCheckoutAndOutsideGit:"
     "ChangemapLocal.FollowsLinksOnlyWithinTheCheckoutAndOutsideGit:"
     "RepoWalk.PrunesGitInAnyCaseKeepsHiddenReportsLinks:"
     "RepoGrep.IgnoreRulesHiddenFilesGitDirectoriesAndLinks:"
     "LocalInput.ArgValueFilesAreCappedAndNeverDevices:GetRulesCli."
     "LinkLeadingOutOfTheCheckoutIsNotFollowed",
     "their fixtures make symbolic links with std::filesystem, which cannot make one here "
     "(mingw's library has no create_symlink; wine makes no links)",
     symlinks_work},
    {"PosixFileKinds",
     "LocalLoad.ReadFailuresAreInvalidNotAbsent:RepoGrep.HostileNamesAndFilesNeitherCrashNorHang:"
     "HostileInputE2E.JsonOutWritesIntoWhatIsThereAndKeepsPermissions:"
     "HostileInputE2E.ControlCharactersFromOutsideAreShownEscaped",
     "they use what POSIX files have and Windows files do not: a FIFO made with mkfifo, "
     "/dev/fd/1, permission bits, control characters in a file's name",
     nullptr},
    {"ByteEnvironment",
     "ConfigFromEnv.TextsAliasesAndFixedRoot:ConfigFromEnv.ListsReplaceTheirDefaultWhole:"
     "ConfigFromEnv.ExtraSystemPromptAndRunLog:ConfigFromEnv."
     "UnreadableValueWarnsOnceWithoutTheValue:"
     "ConfigEnvReaders.EnvOrAndEnvGlobs",
     "they set environment values that are not UTF-8, which a Windows environment (UTF-16) "
     "cannot hold",
     nullptr},
    {"AccessLists", "PlatformWindows.TemporaryDirectoryIsPrivate",
     "it reads back a directory's access list, which wine does not keep (it makes one from "
     "the Unix mode bits); the private directory's mode is tested on Linux",
     access_lists_kept},
    {"WholeEnvironmentBlock", "CliBinary.ALargeDotEnvLoadsWhole",
     "wine writes a new environment block one variable at a time, each a pass over the whole "
     "block (20,000 variables take 37 s), so a large .env takes a quarter of an hour here; it "
     "runs on Windows itself, and the load's time is measured on Linux",
     environment_block_set_whole},
    {"LargeLoopbackBodies", "GitHubTest.HundredMegabyteBodies",
     "a 100 MB response over wine's loopback sockets ends early (\"transfer closed with bytes "
     "remaining\"); the cap on bodies is tested on Linux",
     nullptr},
};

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
  use_the_git_standin();
  std::string negative;
  for (const auto& s : kSkips) {
    if (s.met && s.met()) continue;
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
