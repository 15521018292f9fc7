// Child processes on Windows: CreateProcessW, then one thread waiting on overlapped
// transfers over the pipes.
#ifdef _WIN32

#include "platform/process.hpp"

#include <fmt/format.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "core/error.hpp"
#include "platform/env.hpp"
#include "platform/interrupt.hpp"
#include "platform/os_error.hpp"
#include "platform/random.hpp"
#include "platform/utf16.hpp"
#include "platform/win32.hpp"

namespace zentrivo::platform {

namespace fs = std::filesystem;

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
      if (!drop) vars.emplace_back(kv);
    }
    ::FreeEnvironmentStringsW(env);
  }
  for (const auto& [k, v] : opts.env_set) {
    // Replaces the parent's value and an earlier one set here: a name set twice
    // keeps its last value, as setting one after another would (with two entries
    // in the block the child would read the first).
    const std::wstring name = widen(k);
    std::erase_if(vars, [&name](const std::wstring& e) {
      return env_name_equal(std::wstring_view(e).substr(0, e.find(L'=', 1)), name);
    });
    vars.push_back(name + L"=" + widen(v));
  }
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
  if (!program) throw ProgramNotFound(fmt::format("starting {}: program not found", argv[0]));
  Child child = start(*program, argv, opts);
  // Uncovered (at the end of this scope) before the child's handles close.
  interrupt::Cover cover = interrupt::cover_child(
      [job = child.job.ok() ? child.job.h : nullptr, process = child.process.h] {
        if (job) ::TerminateJobObject(job, 1);
        ::TerminateProcess(process, 1);
      });
  const Deadline deadline(opts.timeout);
  ProcessResult res;
  pump(child, opts.stdin_data ? std::string_view(*opts.stdin_data) : "", deadline, res);
  reap(child, deadline, res);
  return res;
}

uint32_t process_id() {
  return static_cast<uint32_t>(::GetCurrentProcessId());
}

}  // namespace zentrivo::platform

#endif  // _WIN32
