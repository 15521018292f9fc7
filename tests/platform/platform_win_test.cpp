// The Windows side of the platform layer, on the real Windows API (under wine on
// the build machine). Child processes are the helper program child_helper.exe.
#ifdef _WIN32
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>
// Access lists of files.
#include <aclapi.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/error.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "platform/temp_dir.hpp"
#include "platform/utf16.hpp"
#include "repo/access.hpp"

namespace zentrivo::platform {
namespace {

namespace fs = std::filesystem;

// ZENTRIVO_CHILD_HELPER has to come from the build as text naming the helper program; the tests
// pass it as the first element of the argument list, and the next element picks what the helper
// does.
const std::string kHelper = ZENTRIVO_CHILD_HELPER;

std::string slurp(const fs::path& p) {
  // Binary mode keeps the Windows runtime from turning \r\n into \n, so callers compare the exact
  // bytes. A file that cannot be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(PlatformWindows, QuotedArgumentsSplitBackTheSame) {
  // Backslashes are plain text to the splitter unless a quote follows them. Inside quotes, the one
  // ending `trailing\` must therefore be doubled, or it would escape the closing quote.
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
    // The argument goes second because CommandLineToArgvW splits the program name by other rules,
    // without backslash escapes.
    std::wstring line = L"prog.exe " + quote_windows_arg(arg);
    int n = 0;
    // The pointer array and its strings share one allocation, so split[1] must be read before the
    // LocalFree.
    wchar_t** split = ::CommandLineToArgvW(line.c_str(), &n);
    ASSERT_NE(split, nullptr);
    // The count catches lost or broken arguments: unquoted, the empty string would give 1 and `two
    // words` would give 3.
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
  // The helper prints one line per argument, so the expected text starts "a b\n\n": the blank line
  // is the empty argument, and dropping it would show.
  for (const auto& a : args) want += a + "\n";
  EXPECT_EQ(r.out, want);
}

TEST(PlatformWindows, RunProcessCapturesBothStreamsAndStatus) {
  auto r = run_process({kHelper, "status", "3"});
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
  // A child that ran and failed is reported through its exit code and success(); only a program
  // that cannot be started throws.
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.success());
  auto quiet =
      run_process({kHelper, "status", "0"}, {.discard_stderr = true, .discard_stdout = true});
  EXPECT_TRUE(quiet.success());
  EXPECT_EQ(quiet.out + quiet.err, "");
}

TEST(PlatformWindows, RunProcessFeedsLargeStdinAndClosesAnEmptyOne) {
  // 4 << 20 is 4,194,304 bytes, far more than a pipe normally buffers. If the parent wrote all its
  // input before reading any output, an echoing child would block on its output and the parent on
  // its input.
  std::string big(4 << 20, 'x');
  // A text-mode stream would turn this newline into \r\n on Windows, so a translated copy would
  // not compare equal.
  big[12345] = '\n';
  auto r = run_process({kHelper, "cat"}, {.stdin_data = big});
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 4 MiB.
  EXPECT_TRUE(r.out == big);
  EXPECT_TRUE(r.success());
  // No input given: the child reads end of input at once instead of waiting.
  auto closed = run_process({kHelper, "cat"}, {.timeout = std::chrono::seconds(20)});
  // Had the child waited for input, the 20 s limit would have ended it and success() would be
  // false, so a hang shows as a failure.
  EXPECT_TRUE(closed.success());
  EXPECT_EQ(closed.out, "");
}

TEST(PlatformWindows, TimeLimitEndsTheChildAndWhatItStarted) {
  // The child is asked to sleep 30 s, so an end after 300 ms can only come from the limit.
  auto slow = run_process({kHelper, "sleep", "30000"}, {.timeout = std::chrono::milliseconds(300)});
  EXPECT_TRUE(slow.timed_out);
  EXPECT_FALSE(slow.success());
  // The child prints the process id of what it starts, and that output must survive the time-out.
  // The limit has to leave time for this, or the check for empty output stops the test.
  auto group = run_process({kHelper, "spawn", "30000"},
                           {.timeout = std::chrono::milliseconds(1500), .own_process_group = true});
  EXPECT_TRUE(group.timed_out);
  // std::stoul throws on an empty string, so this check has to stop the test first.
  ASSERT_FALSE(group.out.empty());
  DWORD pid = static_cast<DWORD>(std::stoul(group.out));
  // SYNCHRONIZE is the right that waiting on a process needs. A null handle means the id could not
  // be opened, which is taken as the grandchild being gone already.
  HANDLE grandchild = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (grandchild) {
    // Five seconds is far less than what remains of the 30 s sleep, so a grandchild that outlived
    // the limit gives WAIT_TIMEOUT here.
    EXPECT_EQ(::WaitForSingleObject(grandchild, 5000), WAIT_OBJECT_0);
    ::CloseHandle(grandchild);
  }
}

TEST(PlatformWindows, ChildEnvironmentAndDirectory) {
  // Set in the parent so that the child would inherit it; the later run with env_unset has to take
  // it out again.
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
  // The environment belongs to the whole test process, so the name is removed before other tests
  // run.
  unset_env("ZENTRIVO_WIN_GONE");
  TempDir dir;
  auto cwd = run_process({kHelper, "cwd"}, {.cwd = dir.path()});
  // equivalent() asks whether both paths name the same directory, so a different spelling, such as
  // another letter case or a short name, still passes.
  EXPECT_EQ(fs::equivalent(fs::path(widen(cwd.out)), dir.path()), true) << cwd.out;
}

TEST(PlatformWindows, MissingProgramAndBatchFilesAreNotStarted) {
  EXPECT_THROW(run_process({"zentrivo-no-such-program"}), Error);
  TempDir dir;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // search for it.
  std::ofstream(dir.path() / "tool.bat") << "@echo started\r\n";
  auto path = get_env("PATH").value_or("");
  // The directory goes first in PATH, so a search that tried .bat for a bare name would find this
  // file.
  set_env("PATH", narrow(dir.path().native()) + ";" + path);
  // Batch files are run by cmd.exe, which would read the arguments by its own rules, so `tool`
  // must count as not found.
  EXPECT_THROW(run_process({"tool"}), Error);
  set_env("PATH", path);
}

TEST(PlatformWindows, EnvironmentIsUtf8) {
  set_env("ZENTRIVO_WIN_ENV", "\xe2\x82\xac uro");
  EXPECT_EQ(get_env("ZENTRIVO_WIN_ENV"), "\xe2\x82\xac uro");
  EXPECT_EQ(widen("\xe2\x82\xac"), L"\u20ac");
  unset_env("ZENTRIVO_WIN_ENV");
  // A removed variable reads as nullopt, which callers can tell from one set to an empty string.
  EXPECT_EQ(get_env("ZENTRIVO_WIN_ENV"), std::nullopt);
}

TEST(PlatformWindows, ExclusiveCreateAppendAndRemove) {
  TempDir dir;
  auto p = dir.path() / "f";
  write_new_file_exclusive(p, "one");
  EXPECT_THROW(write_new_file_exclusive(p, "two"), Error);
  append_file(p, "+more");
  // This also shows that the refused second create left "one" untouched.
  EXPECT_EQ(slurp(p), "one+more");
  EXPECT_TRUE(remove_file(p));
  // Removing an absent file is no error: true means a file was removed, false that there was none.
  // A directory throws instead.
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
  // INVALID_FILE_ATTRIBUTES has every bit set and would pass the reparse test, so it is ruled out
  // first. The attributes are those of the link itself, whose target does not exist yet.
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "symbolic links cannot be created here (wine makes none)";
  // The link dangles at this point: a create that followed it would succeed and make the target,
  // which the next check rules out.
  EXPECT_THROW(write_new_file_exclusive(link, "x"), Error);
  EXPECT_FALSE(fs::exists(dir.path() / "target"));
  std::ofstream(dir.path() / "target") << "secret";
  std::string out;
  EXPECT_NE(read_regular_file(link, out).status, FileRead::Ok);
  // The last argument allows following the link, and UINT64_MAX leaves the size without a
  // practical limit.
  EXPECT_EQ(read_regular_file(link, out, UINT64_MAX, true).status, FileRead::Ok);
  EXPECT_EQ(out, "secret");
  // Appending is the user's own `>>`: through the link.
  append_file(link, "+x");
  EXPECT_EQ(slurp(dir.path() / "target"), "secret+x");
}

TEST(PlatformWindows, PendingFileIsRemovedUnlessRenamedOverTheTarget) {
  TempDir dir;
  const auto target = dir.path() / "out.json";
  std::ofstream(target) << "old";
  {
    // Leaving this scope without a rename makes the destructor remove the file.
    PendingFile f(dir.path() / "a.tmp");
    f.write("{}");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "a.tmp"));
  {
    PendingFile f(dir.path() / "b.tmp");
    f.write("{\"x\":1}");
    f.set_mode(0600);
    // The rename replaces the old target and leaves nothing under the temporary name for the
    // destructor to remove.
    f.rename_onto(target);
  }
  EXPECT_EQ(slurp(target), "{\"x\":1}");
  EXPECT_FALSE(fs::exists(dir.path() / "b.tmp"));
  // The constructor refuses a path that exists, and the failed attempt must neither empty nor
  // delete that file, as the next line checks.
  EXPECT_THROW(PendingFile(dir.path() / "out.json"), Error);
  EXPECT_EQ(slurp(target), "{\"x\":1}");
}

TEST(PlatformWindows, ReadRegularFileRefusesDirectoriesDevicesAndLargeFiles) {
  TempDir dir;
  std::string out;
  EXPECT_EQ(read_regular_file(dir.path(), out).status, FileRead::NotRegular);
  EXPECT_EQ(read_regular_file("NUL", out).status, FileRead::NotRegular);
  std::ofstream(dir.path() / "f", std::ios::binary) << "0123456789";
  // The file holds 10 bytes against a limit of 5; the next call, with the default limit, reads it
  // whole.
  EXPECT_EQ(read_regular_file(dir.path() / "f", out, 5).status, FileRead::TooLarge);
  ASSERT_EQ(read_regular_file(dir.path() / "f", out).status, FileRead::Ok);
  EXPECT_EQ(out, "0123456789");
  EXPECT_EQ(read_regular_file(dir.path() / "absent", out).status, FileRead::Failed);
}

// What the user names is read as `<` reads it: a device too, only a directory
// refused, and never past the limit.
TEST(PlatformWindows, ReadStreamReadsDevicesAndStopsAtTheLimit) {
  TempDir dir;
  // Starting with old text shows that it is gone once NUL has been read as empty.
  std::string out = "stale";
  EXPECT_EQ(read_stream(dir.path(), out, 100).status, FileRead::NotRegular);
  EXPECT_EQ(read_stream("NUL", out, 100).status, FileRead::Ok);
  EXPECT_EQ(out, "");
  std::ofstream(dir.path() / "f", std::ios::binary) << "0123456789";
  // Unlike a plain refusal, going over the limit still hands back the bytes up to it, here the
  // first 5 of 10.
  EXPECT_EQ(read_stream(dir.path() / "f", out, 5).status, FileRead::TooLarge);
  EXPECT_EQ(out, "01234");
  // A file exactly as long as the limit is Ok, so reaching the limit alone must not count as too
  // large.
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
  // The old text is cut off: writing 5 bytes over "long content" without truncating would leave
  // "shortcontent".
  EXPECT_EQ(slurp(dir.path() / "f"), "short");
  EXPECT_EQ(inspect_path(dir.path() / "f").kind, PathInfo::Regular);
}

TEST(PlatformWindows, CanonicalPathsCarryNoLongPathPrefix) {
  TempDir dir;
  fs::create_directory(dir.path() / "sub");
  auto canon = fs::canonical(dir.path() / "sub" / ".." / "sub");
  // rfind with position 0 looks only at the start of the string, so npos means the path does not
  // begin with the prefix.
  EXPECT_EQ(canon.native().rfind(LR"(\\?\)", 0), std::wstring::npos) << narrow(canon.native());
  auto resolved = repo::resolve_path(dir.path(), "sub");
  EXPECT_EQ(resolved.native().rfind(LR"(\\?\)", 0), std::wstring::npos);
}

// The names the checkout access refuses by their form do mean something else to the
// Windows API: a device, another drive, a share.
TEST(PlatformWindows, RefusedPathFormsAreWhatWindowsMakesOfThem) {
  for (const char* device : {"nul.txt", "COM1 .c", "aux", "con"}) {
    wchar_t full[MAX_PATH];
    ::GetFullPathNameW(widen(device).c_str(), MAX_PATH, full, nullptr);
    EXPECT_EQ(std::wstring(full).rfind(LR"(\\.\)", 0), 0u) << device << " -> " << narrow(full);
    auto refused = repo::refuse_by_form(device);
    ASSERT_TRUE(refused.has_value()) << device;
    EXPECT_EQ(refused->kind, repo::Resolution::Device) << device;
  }
  // Streams, and a device name below a directory.
  for (const char* name : {"notes:v2.md", "b.txt::$DATA", "src/con.rs"}) {
    // A colon after a file name selects an NTFS stream: `notes:v2.md` is stream v2.md of the file
    // notes, and `b.txt::$DATA` is the ordinary content of b.txt under another name. Both are
    // reported as Device too.
    auto refused = repo::refuse_by_form(name);
    ASSERT_TRUE(refused.has_value()) << name;
    EXPECT_EQ(refused->kind, repo::Resolution::Device) << name;
  }
  for (const char* escaping : {"C:x", "C:\\x", "\\\\server\\share\\x", "\\x", "\\\\?\\C:\\x"}) {
    // Either part is enough: `C:x` has a root name but no root directory, and `\x` the reverse.
    EXPECT_TRUE(fs::path(widen(escaping)).has_root_name() ||
                fs::path(widen(escaping)).has_root_directory())
        << escaping;
    auto refused = repo::refuse_by_form(escaping);
    ASSERT_TRUE(refused.has_value()) << escaping;
    EXPECT_EQ(refused->kind, repo::Resolution::Escapes) << escaping;
  }
}

// A temporary directory (the clone's) lets in this user alone, whatever the parent
// would have passed down.
TEST(PlatformWindows, TemporaryDirectoryIsPrivate) {
  TempDir dir("zentrivo-private");
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // The call returns its error code directly. On success dacl points into the block sd owns, so
  // only sd is freed, and only after the last use of dacl.
  ASSERT_EQ(::GetNamedSecurityInfoW(dir.path().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &sd),
            ERROR_SUCCESS);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(sd, &control, &revision));
  // The protected flag is what keeps inheritable entries of the parent directory from being added.
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  // A null access list grants everyone full access, so it must fail here and not pass as an empty
  // one.
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 1);
  ::LocalFree(sd);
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
  // Asking twice must give the same id, or the inequality after the replacement would prove
  // nothing.
  EXPECT_EQ(own_directory_id(path), id);
  fs::rename(path, aside.path() / "moved");
  fs::create_directory(path);
  EXPECT_NE(own_directory_id(path), id);
  // The id follows the directory through a rename, so it belongs to the directory and not to its
  // path.
  EXPECT_EQ(own_directory_id(aside.path() / "moved"), id);
}

TEST(PlatformWindows, RandomValuesComeFromTheSystem) {
  // Two independent 64-bit values are equal by chance once in 2^64 runs, so a failure here means a
  // repeating source.
  EXPECT_NE(random_u64(), random_u64());
}

}  // namespace
}  // namespace zentrivo::platform
#endif
