// A small Windows program that the child-process tests start under wine (wine
// cannot start the Linux tools the POSIX tests use). The first argument picks what
// it does; output goes straight to the standard handles, bytes unchanged.
#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

void put(DWORD which, const std::string& s) {
  DWORD n = 0;
  WriteFile(GetStdHandle(which), s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
}

std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring what = argc > 1 ? argv[1] : L"";
  if (what == L"args") {  // each argument on a line of its own
    for (int i = 2; i < argc; ++i) put(STD_OUTPUT_HANDLE, utf8(argv[i]) + "\n");
    return 0;
  }
  if (what == L"status") {  // "out" and "err", then the status given
    put(STD_OUTPUT_HANDLE, "out");
    put(STD_ERROR_HANDLE, "err");
    return argc > 2 ? _wtoi(argv[2]) : 0;
  }
  if (what == L"cat") {  // standard input to standard output
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got)
      put(STD_OUTPUT_HANDLE, std::string(buf, got));
    return 0;
  }
  if (what == L"sleep") {  // milliseconds
    Sleep(argc > 2 ? static_cast<DWORD>(_wtoi(argv[2])) : 0);
    return 0;
  }
  if (what == L"env") {  // a variable's value, or "<unset>"
    wchar_t buf[4096];
    DWORD n = argc > 2 ? GetEnvironmentVariableW(argv[2], buf, 4096) : 0;
    put(STD_OUTPUT_HANDLE, n ? utf8(buf) : "<unset>");
    return 0;
  }
  if (what == L"cwd") {
    wchar_t buf[4096];
    GetCurrentDirectoryW(4096, buf);
    put(STD_OUTPUT_HANDLE, utf8(buf));
    return 0;
  }
  if (what == L"spawn") {  // starts "sleep MS" as a child of its own, then sleeps too
    wchar_t self[4096];
    GetModuleFileNameW(nullptr, self, 4096);
    std::wstring cmd = std::wstring(L"\"") + self + L"\" sleep " + (argc > 2 ? argv[2] : L"0");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(self, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      put(STD_OUTPUT_HANDLE, std::to_string(pi.dwProcessId));
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
    Sleep(argc > 2 ? static_cast<DWORD>(_wtoi(argv[2])) : 0);
    return 0;
  }
  if (what == L"crash") {  // an unhandled access violation
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  }
  return 100;
}
#endif
