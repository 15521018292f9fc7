// The program writing to a real console (Windows): its text shows as written and its
// colours as colours. The console is a pseudo console whose rendering the test reads
// from a pipe; the program gets that console's own handles as its standard output
// and error, as when a user starts it from a console window.
#ifdef _WIN32
// The pseudo console came with Windows 10 1809.
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000006
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fakes/chat_server.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "platform/utf16.hpp"
#include "support/hang_guard.hpp"
#include "support/local_review.hpp"
#include "test_paths.hpp"

namespace zentrivo {
namespace {

namespace fs = std::filesystem;

// A pseudo console held open by a helper process that this test attaches to, so that
// the console's handles can be opened here and handed to the program under test.
class PseudoConsole {
 public:
  PseudoConsole() {
    HANDLE in_write = nullptr, out_write = nullptr;
    ::CreatePipe(&in_read_, &in_write, nullptr, 0);
    ::CreatePipe(&out_read_, &out_write, nullptr, 0);
    ok_ = SUCCEEDED(::CreatePseudoConsole({200, 50}, in_read_, out_write, 0, &console_));
    ::CloseHandle(out_write);  // the console holds its own
    in_write_ = in_write;
    // The rendering must be drained as it comes, or the console blocks.
    reader_ = std::thread([this] {
      char buf[4096];
      DWORD got = 0;
      while (::ReadFile(out_read_, buf, sizeof buf, &got, nullptr) && got)
        rendered_.append(buf, got);
    });
    if (!ok_) return;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attrs(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
    ::InitializeProcThreadAttributeList(list, 1, 0, &size);
    ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console_,
                                sizeof console_, nullptr, nullptr);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.lpAttributeList = list;
    std::wstring line =
        platform::quote_windows_arg(platform::widen(ZENTRIVO_CHILD_HELPER)) + L" sleep 120000";
    ok_ =
        ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                         EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &holder_);
    ::DeleteProcThreadAttributeList(list);
    if (!ok_) return;
    // The console comes up with its first process, which under wine beside other
    // work may take seconds; attach once it is there.
    ::FreeConsole();
    test::eventually([&] { return ::AttachConsole(holder_.dwProcessId) != FALSE; });
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    screen_ =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inherit, OPEN_EXISTING, 0, nullptr);
    ok_ = screen_ != INVALID_HANDLE_VALUE;
  }

  ~PseudoConsole() { close(); }
  PseudoConsole(const PseudoConsole&) = delete;
  PseudoConsole& operator=(const PseudoConsole&) = delete;

  bool ok() const { return ok_; }
  // The console's screen: the program's standard output and error.
  HANDLE screen() const { return screen_; }
  // Everything the console rendered, once it is closed.
  std::string finish() {
    close();
    return rendered_;
  }

 private:
  void close() {
    if (screen_ != INVALID_HANDLE_VALUE) ::CloseHandle(screen_);
    screen_ = INVALID_HANDLE_VALUE;
    ::FreeConsole();
    if (holder_.hProcess) {
      ::TerminateProcess(holder_.hProcess, 0);
      ::WaitForSingleObject(holder_.hProcess, 10000);
      ::CloseHandle(holder_.hProcess);
      ::CloseHandle(holder_.hThread);
      holder_ = {};
    }
    // Closing the console ends its rendering, and with it the reader.
    if (console_) ::ClosePseudoConsole(console_);
    console_ = nullptr;
    if (reader_.joinable()) reader_.join();
    for (HANDLE* h : {&out_read_, &in_read_, &in_write_}) {
      if (*h) ::CloseHandle(*h);
      *h = nullptr;
    }
  }

  HANDLE in_read_ = nullptr, in_write_ = nullptr, out_read_ = nullptr;
  HANDLE screen_ = INVALID_HANDLE_VALUE;
  HPCON console_ = nullptr;
  PROCESS_INFORMATION holder_{};
  std::thread reader_;
  std::string rendered_;
  bool ok_ = false;
};

// Runs the program with the console as its standard output and error and the
// environment given (nothing else of this process's), waits for it, returns its
// status. Its standard input is the file `input` when one is named, else none.
// `flags` adds to how it is started: DETACHED_PROCESS starts it without a console
// (`screen` is then a file).
DWORD run_on_console(HANDLE screen, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const fs::path& cwd,
                     const fs::path& input = {}, DWORD flags = 0) {
  std::wstring line = platform::quote_windows_arg(platform::widen(ZENTRIVO_BIN));
  for (const auto& a : args) line += L" " + platform::quote_windows_arg(platform::widen(a));
  std::wstring block;
  for (const char* keep : {"SYSTEMROOT", "WINDIR", "PATH", "TEMP", "TMP"})
    if (auto v = platform::get_env(keep))
      block += platform::widen(std::string(keep) + "=" + *v) + L'\0';
  for (const auto& e : env) block += platform::widen(e) + L'\0';
  block += L'\0';
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in = input.empty() ? nullptr
                            : ::CreateFileW(input.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                                            OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = screen;
  si.hStdError = screen;
  PROCESS_INFORMATION pi{};
  const BOOL started =
      ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | flags, block.data(), cwd.c_str(), &si, &pi);
  if (in && in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
  if (!started) return ~DWORD{0};
  ::WaitForSingleObject(pi.hProcess, 60000);
  DWORD status = ~DWORD{0};
  ::GetExitCodeProcess(pi.hProcess, &status);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  return status;
}

TEST(ConsoleE2E, TextShowsAsWrittenAndColoursAsColours) {
  platform::TempDir dir;
  fs::create_directory(dir.path() / "prompt");
  PseudoConsole console;
  ASSERT_TRUE(console.ok()) << "no pseudo console here";
  // A readable refusal naming the path, and a warning line of the log before it.
  const std::string path = "src/\xC3\xA9\xE2\x9C\x93\xE6\x97\xA5\xE6\x9C\xAC.py";  // é✓日本
  const DWORD status = run_on_console(
      console.screen(),
      {"review-file", "--human", "--path", path, "--repo-root", platform::path_to_utf8(dir.path())},
      {"EXTRA_SYSTEM_PROMPT_FILE=" + platform::path_to_utf8(dir.path() / "prompt")}, dir.path());
  DWORD mode = 0;
  ::GetConsoleMode(console.screen(), &mode);
  const std::string shown = console.finish();
  EXPECT_EQ(status, 0u) << shown;
  EXPECT_NE(shown.find("`" + path + "`"), std::string::npos) << shown;
  EXPECT_NE(shown.find("WARN"), std::string::npos) << shown;
  // The log's colour codes are shown as colours: the console interprets them.
  EXPECT_TRUE(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) << mode;
}

// A result file named after the console is written into it, as NUL is written into:
// the JSON shows on the console beside the readable block. A run without a console
// says so, and nothing is made in the console's name.
TEST(ConsoleE2E, ResultFileNamedAfterTheConsoleShowsOnItOrSaysWhyNot) {
  for (const char* device : {"CON", "CONOUT$"}) {
    SCOPED_TRACE(device);
    platform::TempDir dir;
    std::ofstream(dir.path() / "change.diff", std::ios::binary)
        << "diff --git a/x.py b/x.py\n--- a/x.py\n+++ b/x.py\n@@ -1 +1 @@\n-a\n+b\n";
    fakes::FakeChatServer chat;
    chat.repeat(fakes::ChatReply::content(
        R"({"summary":"Fine.","recommendation":"APPROVE","findings":[]})"));
    std::vector<std::string> env;
    for (const auto& [k, v] : test::local_review_options(dir.path(), chat.base_url()).env)
      env.push_back(k + "=" + v);
    const std::vector<std::string> args = {"review-local", "--human",
                                           "--repo-root",  platform::path_to_utf8(dir.path()),
                                           "--json-out",   device};
    {
      PseudoConsole console;
      ASSERT_TRUE(console.ok()) << "no pseudo console here";
      const DWORD status =
          run_on_console(console.screen(), args, env, dir.path(), dir.path() / "change.diff");
      std::string shown = console.finish();
      EXPECT_EQ(status, 0u) << shown;
      // The console wraps long lines: the JSON is looked for with the breaks taken out.
      std::erase_if(shown, [](char c) { return c == '\r' || c == '\n'; });
      EXPECT_NE(shown.find(R"("recommendation":"APPROVE")"), std::string::npos) << shown;
    }
    const fs::path log = dir.path() / "detached.log";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE file = ::CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_NEW,
                                0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const DWORD status =
        run_on_console(file, args, env, dir.path(), dir.path() / "change.diff", DETACHED_PROCESS);
    ::CloseHandle(file);
    std::ifstream in(log, std::ios::binary);
    const std::string err((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(status, 1u) << err;
    EXPECT_NE(err.find(std::string("Error: writing ") + device +
                       "\n\nCaused by:\n    this process has no console to write to"),
              std::string::npos)
        << err;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      const std::string name = platform::path_to_utf8(e.path().filename());
      EXPECT_TRUE(name == "change.diff" || name == "detached.log") << name;
    }
  }
}

}  // namespace
}  // namespace zentrivo
#endif  // _WIN32
