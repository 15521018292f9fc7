// The Windows side of the seam; the POSIX side is platform.cpp. Text crosses the
// Windows API as UTF-16 and is UTF-8 everywhere else in the program.
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

#include "core/error.hpp"
#include "platform/platform.hpp"

namespace zentrivo::platform {

namespace fs = std::filesystem;

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::vector<std::string> utf8_args(int argc, wchar_t** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.push_back(narrow(argv[i]));
  return out;
}

void init_console() {
  // Bytes pass unchanged: no CRLF for "\n" on output, no end of input at ^Z.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // A real console shows the UTF-8 bytes written to it as text.
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

std::string display_path(const fs::path& path) {
  std::wstring w = path.native();
  // The long-path prefixes of the API are no part of what a user typed.
  if (w.rfind(LR"(\\?\UNC\)", 0) == 0) return narrow(L"\\\\" + w.substr(8));
  if (w.rfind(LR"(\\?\)", 0) == 0) return narrow(w.substr(4));
  return narrow(w);
}

std::optional<std::string> get_env(const std::string& name) {
  std::wstring wname = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(0);
    DWORD n =
        ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.resize(n);
  }
}

void set_env(const std::string& name, const std::string& value) {
  std::wstring wname = widen(name), wvalue = widen(value);
  // The C runtime keeps a copy of its own (getenv in libraries). It cannot hold an
  // empty value: setting one removes the variable, from the process's block too, so
  // the process's block is written after it and keeps the empty value.
  ::_wputenv_s(wname.c_str(), wvalue.c_str());
  ::SetEnvironmentVariableW(wname.c_str(), wvalue.c_str());
}

void unset_env(const std::string& name) {
  std::wstring wname = widen(name);
  ::SetEnvironmentVariableW(wname.c_str(), nullptr);
  ::_wputenv_s(wname.c_str(), L"");
}

void gmtime_utc(std::time_t t, std::tm& out) {
  __time64_t t64 = t;
  ::_gmtime64_s(&out, &t64);
}

namespace {

std::string os_message(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buf), 0,
      nullptr);
  std::string msg = n ? narrow(std::wstring_view(buf, n)) : fmt::format("error {}", code);
  if (buf) ::LocalFree(buf);
  // Messages end in ".\r\n"; ours are embedded in sentences of their own.
  while (!msg.empty() &&
         (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ' || msg.back() == '.'))
    msg.pop_back();
  return msg;
}

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v ? v : INVALID_HANDLE_VALUE) {}
  Handle(Handle&& o) noexcept : h(o.h) { o.h = INVALID_HANDLE_VALUE; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h = o.h;
      o.h = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  ~Handle() { reset(); }
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
  void reset() {
    if (ok()) ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
};

}  // namespace

std::string last_os_error() {
  DWORD code = ::GetLastError();
  // The C runtime's own failures set errno alone.
  if (code == 0) return std::strerror(errno);
  return os_message(code);
}

// ---- child processes ------------------------------------------------------------

// One argument as CommandLineToArgvW and the C runtime split it again: quoted when
// it holds white space or a quote or is empty; backslashes are doubled only where a
// quote follows them.
std::wstring quote_windows_arg(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(arg);
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  out += L'"';
  return out;
}

namespace {

bool is_file(const std::wstring& p) {
  DWORD a = ::GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The program file for argv[0]: a name with a directory part is taken as it is,
// a bare name is searched on PATH. Only .exe and .com are tried, so a batch file
// of the same name can never route the arguments through cmd.exe.
std::optional<std::wstring> find_program(const std::string& name) {
  std::wstring w = widen(name);
  auto with_ext = [](const std::wstring& base) -> std::optional<std::wstring> {
    fs::path p(base);
    std::wstring ext = p.extension().native();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::towlower);
    if ((ext == L".exe" || ext == L".com") && is_file(base)) return base;
    for (const wchar_t* e : {L".exe", L".com"}) {
      if (is_file(base + e)) return base + e;
    }
    return std::nullopt;
  };
  if (w.find_first_of(L"\\/:") != std::wstring::npos) return with_ext(w);
  auto path = get_env("PATH");
  if (!path) return std::nullopt;
  std::wstring list = widen(*path);
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring dir = list.substr(start, end - start);
    start = end + 1;
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"')
      dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    if (auto hit = with_ext((fs::path(dir) / w).native())) return hit;
  }
  return std::nullopt;
}

bool env_name_equal(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The parent's environment with the requested changes, as CreateProcessW takes it.
std::wstring environment_block(const ProcessOptions& opts) {
  std::vector<std::wstring> vars;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += wcslen(e) + 1) {
      std::wstring_view kv(e);
      // Per-drive current directories ("=C:=C:\...") start with '='.
      size_t eq = kv.find(L'=', 1);
      std::wstring_view key = kv.substr(0, eq);
      bool drop = false;
      for (const auto& u : opts.env_unset) drop |= env_name_equal(key, widen(u));
      for (const auto& kvp : opts.env_set) drop |= env_name_equal(key, widen(kvp.first));
      if (!drop) vars.emplace_back(kv);
    }
    ::FreeEnvironmentStringsW(env);
  }
  for (const auto& [k, v] : opts.env_set) vars.push_back(widen(k) + L"=" + widen(v));
  std::wstring block;
  for (const auto& v : vars) {
    block += v;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// A pipe whose end in this process does overlapped I/O, so one thread can wait
// for output, input room, the time limit and the exit together. The child's end
// is inheritable.
void make_pipe(Handle& ours, Handle& theirs, bool child_reads) {
  static std::atomic<uint64_t> serial{0};
  std::wstring name = widen(fmt::format(R"(\\.\pipe\zentrivo-{}-{}-{:016x})",
                                        ::GetCurrentProcessId(), serial++, random_u64()));
  DWORD mode = (child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
               FILE_FLAG_FIRST_PIPE_INSTANCE;
  ours = Handle(::CreateNamedPipeW(
      name.c_str(), mode,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536,
      0, nullptr));
  if (!ours.ok()) throw Error("creating a pipe: " + last_os_error());
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  theirs = Handle(::CreateFileW(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0, &sa,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!theirs.ok()) throw Error("creating a pipe: " + last_os_error());
}

Handle open_null(bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle h(::CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
  if (!h.ok()) throw Error("opening NUL: " + last_os_error());
  return h;
}

// One overlapped transfer on a pipe end: a read of output or a write of input.
struct Transfer {
  Handle* pipe = nullptr;
  Handle event;
  OVERLAPPED ov{};
  bool pending = false;
  std::string buf;
  Transfer() : event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  bool open() const { return pipe && pipe->ok(); }
  // Starts the transfer; false when the pipe is finished (closed by the other side).
  bool start(bool write, std::string_view data) {
    ov = {};
    ov.hEvent = event.h;
    BOOL ok = write
                  ? ::WriteFile(pipe->h, data.data(), static_cast<DWORD>(data.size()), nullptr, &ov)
                  : ::ReadFile(pipe->h, buf.data(), static_cast<DWORD>(buf.size()), nullptr, &ov);
    if (ok || ::GetLastError() == ERROR_IO_PENDING) return pending = true;
    pipe->reset();
    return false;
  }
  // Collects a finished transfer; nullopt when the pipe is finished.
  std::optional<DWORD> finish(bool wait) {
    DWORD n = 0;
    pending = false;
    if (::GetOverlappedResult(pipe->h, &ov, &n, wait ? TRUE : FALSE)) return n;
    pipe->reset();
    return std::nullopt;
  }
  void cancel() {
    if (!pending) return;
    ::CancelIoEx(pipe->h, &ov);
    DWORD n = 0;
    ::GetOverlappedResult(pipe->h, &ov, &n, TRUE);
    pending = false;
  }
};

// A started child and this process's ends of its pipes; an end is closed when
// that stream is not piped, and once it is finished.
struct Child {
  Handle process, thread;
  // Holds the child and everything it starts, so the time limit ends them all.
  Handle job;
  Handle in, out, err;

  void kill() const {
    if (job.ok()) ::TerminateJobObject(job.h, 1);
    ::TerminateProcess(process.h, 1);
  }
};

// Set-up: starts `program` with its standard streams piped or sent to NUL as
// `opts` asks. An empty input is closed at once.
Child start(const std::wstring& program, const std::vector<std::string>& argv,
            const ProcessOptions& opts) {
  Child child;
  Handle in_child, out_child, err_child;
  if (opts.stdin_data) {
    make_pipe(child.in, in_child, true);
  } else {
    in_child = open_null(false);
  }
  if (opts.discard_stdout) {
    out_child = open_null(true);
  } else {
    make_pipe(child.out, out_child, false);
  }
  if (opts.discard_stderr) {
    err_child = open_null(true);
  } else {
    make_pipe(child.err, err_child, false);
  }

  std::wstring cmdline = L"\"" + program + L"\"";
  for (size_t i = 1; i < argv.size(); ++i) cmdline += L" " + quote_windows_arg(widen(argv[i]));
  std::wstring env = environment_block(opts);
  std::wstring cwd = opts.cwd ? opts.cwd->native() : std::wstring();

  // Only the three standard handles are inherited, however many other threads are
  // starting children or opening files meanwhile.
  HANDLE inherit[3] = {in_child.h, out_child.h, err_child.h};
  SIZE_T attr_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size))
    throw Error(fmt::format("starting {}: {}", argv[0], last_os_error()));
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { ::DeleteProcThreadAttributeList(a); }
  } attr_guard{attrs};
  ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit,
                              nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in_child.h;
  si.StartupInfo.hStdOutput = out_child.h;
  si.StartupInfo.hStdError = err_child.h;
  si.lpAttributeList = attrs;

  if (opts.own_process_group) child.job = Handle(::CreateJobObjectW(nullptr, nullptr));
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW |
                (child.job.ok() ? CREATE_SUSPENDED : 0);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program.c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags, env.data(),
                        cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi)) {
    throw Error(fmt::format("starting {}: {}", argv[0], last_os_error()));
  }
  child.process = Handle(pi.hProcess);
  child.thread = Handle(pi.hThread);
  if (child.job.ok()) {
    if (!::AssignProcessToJobObject(child.job.h, child.process.h)) child.job.reset();
    ::ResumeThread(child.thread.h);
  }
  if (opts.stdin_data && opts.stdin_data->empty()) child.in.reset();
  return child;
}

// The time limit of one child, counted from its start.
class Deadline {
 public:
  explicit Deadline(std::optional<std::chrono::milliseconds> limit)
      : limited_(limit.has_value()),
        at_(std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds::zero())) {}
  // What is left of the limit as a wait takes it; INFINITE without a limit.
  DWORD millis_left() const {
    if (!limited_) return INFINITE;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    at_ - std::chrono::steady_clock::now())
                    .count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, 0x7fffffff));
  }

 private:
  bool limited_;
  std::chrono::steady_clock::time_point at_;
};

// Pump: writes `input` and collects both outputs until every pipe is finished.
// When the deadline passes first, the child is ended before its transfers are
// cancelled.
void pump(Child& child, std::string_view input, const Deadline& deadline, ProcessResult& res) {
  Transfer out, err, in;
  out.pipe = &child.out;
  err.pipe = &child.err;
  in.pipe = &child.in;
  out.buf.resize(65536);
  err.buf.resize(65536);
  constexpr size_t kWriteChunk = 65536;
  for (;;) {
    if (out.open() && !out.pending) out.start(false, {});
    if (err.open() && !err.pending) err.start(false, {});
    if (in.open() && !in.pending) in.start(true, input.substr(0, kWriteChunk));
    HANDLE events[3];
    Transfer* owners[3];
    DWORD n = 0;
    for (Transfer* t : {&out, &err, &in}) {
      if (t->open() && t->pending) owners[n] = t, events[n++] = t->event.h;
    }
    if (n == 0) return;
    DWORD w = ::WaitForMultipleObjects(n, events, FALSE, deadline.millis_left());
    if (w == WAIT_TIMEOUT) {
      res.timed_out = true;
      child.kill();
      for (Transfer* t : {&out, &err, &in}) t->cancel();
      return;
    }
    if (w >= WAIT_OBJECT_0 + n) return;
    Transfer* t = owners[w - WAIT_OBJECT_0];
    auto got = t->finish(false);
    if (t == &in) {
      if (got) input.remove_prefix(std::min<size_t>(*got, input.size()));
      if (input.empty()) child.in.reset();
    } else if (got) {
      (t == &out ? res.out : res.err).append(t->buf.data(), *got);
    }
  }
}

// Reap: waits, within what is left of the limit, for the child to end and takes
// its exit code. A child ended for its time limit has none: TerminateProcess
// itself set the code it shows.
void reap(const Child& child, const Deadline& deadline, ProcessResult& res) {
  if (!res.timed_out &&
      ::WaitForSingleObject(child.process.h, deadline.millis_left()) == WAIT_TIMEOUT) {
    res.timed_out = true;
    child.kill();
  }
  ::WaitForSingleObject(child.process.h, INFINITE);
  DWORD code = 0;
  if (!res.timed_out && ::GetExitCodeProcess(child.process.h, &code))
    res.exit_code = static_cast<int>(code);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  if (argv.empty()) throw Error("no program to run");
  for (const auto& a : argv) {
    if (a.find('\0') != std::string::npos)
      throw Error(fmt::format("starting {}: an argument holds a NUL character", argv[0]));
  }
  auto program = find_program(argv[0]);
  if (!program) throw Error(fmt::format("starting {}: program not found", argv[0]));
  Child child = start(*program, argv, opts);
  const Deadline deadline(opts.timeout);
  ProcessResult res;
  pump(child, opts.stdin_data ? std::string_view(*opts.stdin_data) : "", deadline, res);
  reap(child, deadline, res);
  return res;
}

// ---- console ----------------------------------------------------------------------

void reserve_large(std::string& buffer, size_t size) {
  buffer.reserve(size);
}

std::string detail::read_stdin_unbuffered() {
  std::string out;
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return out;
  LARGE_INTEGER size{}, at{};
  if (::GetFileType(in) == FILE_TYPE_DISK && ::GetFileSizeEx(in, &size) &&
      ::SetFilePointerEx(in, LARGE_INTEGER{}, &at, FILE_CURRENT) && size.QuadPart >= at.QuadPart) {
    out.reserve(static_cast<size_t>(size.QuadPart - at.QuadPart) + 1);
  }
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    // A finished pipe reports ERROR_BROKEN_PIPE: the end of input like any other.
    if (!::ReadFile(in, buf, sizeof buf, &got, nullptr) || got == 0) break;
    out.append(buf, got);
  }
  return out;
}

// ---- files --------------------------------------------------------------------------

namespace {

void write_all(HANDLE h, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(h, data.data(), chunk, &put, nullptr))
      throw Error(fmt::format("writing {}", display_path(path)), {last_os_error()});
    data.remove_prefix(put);
  }
}

// Opens `path` for writing without following a reparse point (a symbolic link or
// a junction) standing at its end; a link found there is refused.
Handle open_for_write(const fs::path& path, DWORD access, DWORD disposition,
                      DWORD extra_flags = 0) {
  Handle h(
      ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | extra_flags, nullptr));
  if (!h.ok()) return h;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(h.h, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    h.reset();
    ::SetLastError(ERROR_CANT_ACCESS_FILE);
  }
  return h;
}

const char* kLinkRefused = "refusing to follow a symbolic link or junction";

std::string open_error() {
  return ::GetLastError() == ERROR_CANT_ACCESS_FILE ? kLinkRefused : last_os_error();
}

}  // namespace

void write_new_file_exclusive(const fs::path& path, std::string_view data) {
  // CREATE_NEW fails on anything already there, a link (even a dangling one) included.
  Handle h(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok()) throw Error(fmt::format("creating {}", display_path(path)), {last_os_error()});
  try {
    write_all(h.h, data, path);
    h.reset();
  } catch (...) {
    h.reset();
    ::DeleteFileW(path.c_str());
    throw;
  }
}

PathInfo inspect_path(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a)) {
    // Devices (NUL, CON) have no attributes but can be opened.
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME)
      return {};
    Handle h(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr));
    return h.ok() ? PathInfo{PathInfo::Other, 0} : PathInfo{};
  }
  if (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return {PathInfo::Other, 0};
  if (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {PathInfo::Directory, 0};
  // No permission bits on Windows: the read-only attribute is the one that exists.
  return {PathInfo::Regular, (a.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444u : 0666u};
}

void write_into_existing(const fs::path& path, std::string_view data) {
  Handle h(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok()) throw Error(fmt::format("writing {}", display_path(path)), {last_os_error()});
  // A file is emptied first; a device or a pipe just takes the bytes.
  if (::GetFileType(h.h) == FILE_TYPE_DISK && !::SetEndOfFile(h.h))
    throw Error(fmt::format("writing {}", display_path(path)), {last_os_error()});
  write_all(h.h, data, path);
}

// The pending file is marked for deletion while it is open, so the system removes
// it whatever ends the process (Ctrl+C, TerminateProcess, a crash); the mark is
// lifted just before the rename. No signal handler is needed for that.
PendingFile::PendingFile(fs::path path, uint32_t /*mode*/) : path_(std::move(path)) {
  Handle h(::CreateFileW(path_.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok()) throw Error(fmt::format("creating {}", display_path(path_)), {last_os_error()});
  FILE_DISPOSITION_INFO del{TRUE};
  ::SetFileInformationByHandle(h.h, FileDispositionInfo, &del, sizeof del);
  handle_ = h.h;
  h.h = INVALID_HANDLE_VALUE;
}

PendingFile::~PendingFile() {
  if (handle_) {
    FILE_DISPOSITION_INFO del{TRUE};
    if (!done_) ::SetFileInformationByHandle(handle_, FileDispositionInfo, &del, sizeof del);
    ::CloseHandle(handle_);
  }
  if (!done_) ::DeleteFileW(path_.c_str());
}

void PendingFile::write(std::string_view data) {
  write_all(handle_, data, path_);
}

void PendingFile::set_mode(uint32_t /*mode*/) {
  // Windows files carry no POSIX permission bits; the file keeps its inherited ACL.
}

void PendingFile::rename_onto(const fs::path& target) {
  FILE_DISPOSITION_INFO keep{FALSE};
  ::SetFileInformationByHandle(handle_, FileDispositionInfo, &keep, sizeof keep);
  ::CloseHandle(handle_);
  handle_ = nullptr;
  if (!::MoveFileExW(path_.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    auto err = last_os_error();
    ::DeleteFileW(path_.c_str());
    done_ = true;
    throw Error(fmt::format("renaming {} onto {}", display_path(path_), display_path(target)),
                {err});
  }
  done_ = true;
}

void append_file_nofollow(const fs::path& path, std::string_view data) {
  Handle h = open_for_write(path, FILE_APPEND_DATA, OPEN_ALWAYS);
  if (!h.ok()) throw Error(fmt::format("opening {}", display_path(path)), {open_error()});
  write_all(h.h, data, path);
}

bool remove_file(const fs::path& path) {
  if (::DeleteFileW(path.c_str())) return true;
  DWORD err = ::GetLastError();
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
  throw Error(os_message(err));
}

FileRead read_regular_file(const fs::path& path, std::string& out, uint64_t max_bytes,
                           bool follow_links) {
  out.clear();
  FileRead res;
  // Backup semantics, so a directory opens and is reported as one.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  Handle h(::CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr));
  if (!h.ok()) {
    res.error = last_os_error();
    return res;
  }
  if (::GetFileType(h.h) != FILE_TYPE_DISK) {
    res.status = FileRead::NotRegular;
    res.error = "not a regular file";
    return res;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.h, &info)) {
    res.error = last_os_error();
    return res;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    res.error = kLinkRefused;
    return res;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    res.status = FileRead::NotRegular;
    res.error = "is a directory";
    return res;
  }
  const uint64_t size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size > max_bytes) {
    res.status = FileRead::TooLarge;
    return res;
  }
  out.resize(static_cast<size_t>(size) + 1);
  size_t have = 0;
  for (;;) {
    if (have == out.size()) out.resize(out.size() * 2);
    DWORD room = static_cast<DWORD>(std::min<size_t>(out.size() - have, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(h.h, out.data() + have, room, &got, nullptr)) {
      res.error = last_os_error();
      out.clear();
      return res;
    }
    if (got == 0) break;
    have += got;
    if (have > max_bytes) {
      res.status = FileRead::TooLarge;
      out.clear();
      return res;
    }
  }
  out.resize(have);
  res.status = FileRead::Ok;
  return res;
}

FileRead read_regular_file(const fs::path& dir, std::string_view name, ReadBuffer& out,
                           uint64_t max_bytes) {
  thread_local std::string data;
  FileRead res = read_regular_file(entry_path(dir, name), data, max_bytes);
  std::memcpy(out.reserve(data.size()), data.data(), data.size());
  out.resize(data.size());
  return res;
}

std::vector<DirEntry> list_directory(const fs::path& dir) {
  std::vector<DirEntry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    DirEntry e{DirEntry::File, narrow(it->path().filename().native())};
    if (it->is_symlink(type_ec)) {
      e.kind = DirEntry::Symlink;
    } else if (it->is_directory(type_ec)) {
      e.kind = DirEntry::Directory;
    }
    if (type_ec) continue;  // the entry vanished or cannot be examined
    out.push_back(std::move(e));
  }
  return out;
}

fs::path entry_path(const fs::path& dir, std::string_view name) {
  return dir / widen(name);
}

uint32_t process_id() {
  return static_cast<uint32_t>(::GetCurrentProcessId());
}

uint64_t random_u64() {
  uint64_t v = 0;
  if (::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&v), sizeof v,
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
    throw Error("the system's random generator failed");
  return v;
}

}  // namespace zentrivo::platform

#endif  // _WIN32
