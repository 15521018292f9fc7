// Child processes on the real Windows API (under wine on the build machine): the
// helper program child_helper.exe is the child.
#ifdef _WIN32
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "platform/utf16.hpp"
#include "support/hang_guard.hpp"

namespace zentrivo::platform {
namespace {

namespace fs = std::filesystem;

const std::string kHelper = ZENTRIVO_CHILD_HELPER;

TEST(PlatformWindows, QuotedArgumentsSplitBackTheSame) {
  const std::vector<std::wstring> cases = {L"plain",
                                           L"",
                                           L"two words",
                                           L"tab\there",
                                           LR"(quote"inside)",
                                           LR"(trailing\)",
                                           LR"(a\\b)",
                                           LR"(\"x\")",
                                           LR"(ends\\)",
                                           L"new\nline",
                                           LR"(C:\Program Files\x)",
                                           L"caf\u00e9 \u4e2d\u6587",
                                           LR"(""")"};
  for (const auto& arg : cases) {
    std::wstring line = L"prog.exe " + quote_windows_arg(arg);
    int n = 0;
    wchar_t** split = ::CommandLineToArgvW(line.c_str(), &n);
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(n, 2) << narrow(line);
    EXPECT_EQ(std::wstring(split[1]), arg) << narrow(line);
    ::LocalFree(split);
  }
}

TEST(PlatformWindows, ChildGetsEachArgumentWholeWithoutAShell) {
  // Characters cmd.exe would act on pass as plain text.
  const std::vector<std::string> args = {"a b",    "",        "x\"y",       "back\\",
                                         "%PATH%", "a&b|c>d", "caf\xc3\xa9"};
  std::vector<std::string> argv = {kHelper, "args"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_process(argv);
  ASSERT_TRUE(r.success()) << r.err;
  std::string want;
  for (const auto& a : args) want += a + "\n";
  EXPECT_EQ(r.out, want);
}

TEST(PlatformWindows, RunProcessCapturesBothStreamsAndStatus) {
  auto r = run_process({kHelper, "status", "3"});
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.success());
  auto quiet =
      run_process({kHelper, "status", "0"}, {.discard_stderr = true, .discard_stdout = true});
  EXPECT_TRUE(quiet.success());
  EXPECT_EQ(quiet.out + quiet.err, "");
}

TEST(PlatformWindows, RunProcessFeedsLargeStdinAndClosesAnEmptyOne) {
  std::string big(4 << 20, 'x');
  big[12345] = '\n';
  auto r = run_process({kHelper, "cat"}, {.stdin_data = big});
  EXPECT_TRUE(r.out == big);
  EXPECT_TRUE(r.success());
  // No input given: the child reads end of input at once instead of waiting.
  auto closed = run_process({kHelper, "cat"}, {.timeout = test::kHangBound});
  EXPECT_TRUE(closed.success());
  EXPECT_EQ(closed.out, "");
}

TEST(PlatformWindows, TimeLimitEndsTheChildAndWhatItStarted) {
  auto slow = run_process({kHelper, "sleep", "30000"}, {.timeout = std::chrono::milliseconds(300)});
  EXPECT_TRUE(slow.timed_out);
  EXPECT_FALSE(slow.success());
  // The limit leaves the child a minute to start the grandchild and print its id,
  // which took up to 6 s under wine beside other work; both would sleep ten minutes.
  auto group = run_process({kHelper, "spawn", "600000"},
                           {.timeout = std::chrono::seconds(60), .own_process_group = true});
  EXPECT_TRUE(group.timed_out);
  ASSERT_FALSE(group.out.empty());
  DWORD pid = static_cast<DWORD>(std::stoul(group.out));
  HANDLE grandchild = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (grandchild) {
    const auto patience = std::chrono::milliseconds(test::kHangBound).count();
    EXPECT_EQ(::WaitForSingleObject(grandchild, static_cast<DWORD>(patience)), WAIT_OBJECT_0);
    ::CloseHandle(grandchild);
  }
}

TEST(PlatformWindows, ChildEnvironmentAndDirectory) {
  set_env("ZENTRIVO_WIN_GONE", "here");
  auto set = run_process({kHelper, "env", "ZENTRIVO_WIN_SET"},
                         {.env_set = {{"ZENTRIVO_WIN_SET", "v\xc3\xa4lue"}}});
  EXPECT_EQ(set.out, "v\xc3\xa4lue");
  // A name set twice (in any case) keeps its last value: the block would otherwise
  // hold both and the child read the first.
  auto twice =
      run_process({kHelper, "env", "ZENTRIVO_WIN_SET"},
                  {.env_set = {{"ZENTRIVO_WIN_SET", "first"}, {"zentrivo_win_set", "last"}}});
  EXPECT_EQ(twice.out, "last");
  // Variable names are case-insensitive on Windows.
  auto gone =
      run_process({kHelper, "env", "ZENTRIVO_WIN_GONE"}, {.env_unset = {"zentrivo_win_gone"}});
  EXPECT_EQ(gone.out, "<unset>");
  unset_env("ZENTRIVO_WIN_GONE");
  TempDir dir;
  auto cwd = run_process({kHelper, "cwd"}, {.cwd = dir.path()});
  EXPECT_EQ(fs::equivalent(fs::path(widen(cwd.out)), dir.path()), true) << cwd.out;
}

TEST(PlatformWindows, MissingProgramAndBatchFilesAreNotStarted) {
  EXPECT_THROW(run_process({"zentrivo-no-such-program"}), Error);
  TempDir dir;
  std::ofstream(dir.path() / "tool.bat") << "@echo started\r\n";
  auto path = get_env("PATH").value_or("");
  set_env("PATH", narrow(dir.path().native()) + ";" + path);
  EXPECT_THROW(run_process({"tool"}), Error);
  set_env("PATH", path);
}

}  // namespace
}  // namespace zentrivo::platform

#endif
