// The POSIX side of the seam; the Windows side is platform_win.cpp.
#ifndef _WIN32

#include "platform/platform.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>

#include "core/error.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char** environ;

namespace zentrivo::platform {

std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void set_env(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unset_env(const std::string& name) {
  ::unsetenv(name.c_str());
}

void gmtime_utc(std::time_t t, std::tm& out) {
  ::gmtime_r(&t, &out);
}

std::string last_os_error() {
  return std::strerror(errno);
}

namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

void make_pipe(Fd& r, Fd& w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) throw Error("creating a pipe: " + last_os_error());
  r.fd = p[0];
  w.fd = p[1];
}

// A started child and this process's ends of its pipes; an end is closed (-1)
// when that stream is not piped, and once it is finished.
struct Child {
  pid_t pid = -1;
  bool own_process_group = false;
  Fd in, out, err;

  void kill() const { ::kill(own_process_group ? -pid : pid, SIGKILL); }
  bool piped() const { return in.fd >= 0 || out.fd >= 0 || err.fd >= 0; }
};

// The parent's environment with the requested changes, as "KEY=value" entries.
std::vector<std::string> child_environment(const ProcessOptions& opts) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    std::string_view key = kv.substr(0, kv.find('='));
    bool drop = false;
    for (const auto& u : opts.env_unset) drop |= key == u;
    for (const auto& [k, v] : opts.env_set) drop |= key == k;
    if (!drop) env.emplace_back(kv);
  }
  for (const auto& [k, v] : opts.env_set) env.push_back(k + "=" + v);
  return env;
}

// Set-up: starts argv[0] with its standard streams piped or sent to /dev/null as
// `opts` asks. An empty input is closed at once; the rest is written without
// blocking, so the pump can read output meanwhile.
Child start(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  Child child;
  child.own_process_group = opts.own_process_group;
  Fd in_r, out_w, err_w;
  if (!opts.discard_stdout) make_pipe(child.out, out_w);
  if (!opts.discard_stderr) make_pipe(child.err, err_w);
  if (opts.stdin_data) make_pipe(in_r, child.in);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (opts.stdin_data) {
    posix_spawn_file_actions_adddup2(&fa, in_r.fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (opts.discard_stdout) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  }
  if (opts.discard_stderr) {
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
  }
  std::string cwd;
  if (opts.cwd) {
    cwd = opts.cwd->string();
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
#else
#error "posix_spawn_file_actions_addchdir_np is needed"
#endif
  }

  std::vector<std::string> env = child_environment(opts);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args(argv);
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  // Children must not die of SIGPIPE-related surprises in us either.
  ::signal(SIGPIPE, SIG_IGN);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (opts.own_process_group) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  int rc = ::posix_spawnp(&child.pid, argp[0], &fa, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw Error(fmt::format("starting {}: {}", argv[0], std::strerror(rc)));

  if (opts.stdin_data && opts.stdin_data->empty()) child.in.reset();
  if (child.in.fd >= 0) ::fcntl(child.in.fd, F_SETFL, O_NONBLOCK);
  return child;
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Pump with nothing piped: waits until the child has exited, leaving it for reap
// to collect. False when the deadline passed first.
bool wait_for_exit(const Child& child, const Deadline& deadline) {
  for (;;) {
    siginfo_t info{};
    int w = ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if ((w == 0 && info.si_pid == child.pid) || (w < 0 && errno != EINTR)) return true;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return false;
    ::usleep(10'000);
  }
}

// Pump: writes `input` and collects both outputs until every pipe is finished.
// False when the deadline passed first.
bool pump(Child& child, std::string_view input, const Deadline& deadline, ProcessResult& res) {
  char buf[65536];
  while (child.piped()) {
    pollfd fds[3];
    int n = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (child.out.fd >= 0) idx_out = n, fds[n++] = {child.out.fd, POLLIN, 0};
    if (child.err.fd >= 0) idx_err = n, fds[n++] = {child.err.fd, POLLIN, 0};
    if (child.in.fd >= 0) idx_in = n, fds[n++] = {child.in.fd, POLLOUT, 0};
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      *deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return false;
      wait_ms = static_cast<int>(std::min<long long>(left, 1000));
    }
    int pr = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, Fd& fd, std::string& into) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = ::read(fd.fd, buf, sizeof buf);
      if (got > 0) {
        into.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    drain(idx_out, child.out, res.out);
    drain(idx_err, child.err, res.err);
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = ::write(child.in.fd, input.data(), input.size());
      if (put > 0) {
        input.remove_prefix(static_cast<size_t>(put));
        if (input.empty()) child.in.reset();
      } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
        child.in.reset();  // the child stopped reading
      }
    }
  }
  return true;
}

// Reap: collects the ended child and how it ended.
void reap(const Child& child, ProcessResult& res) {
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) res.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) res.signal = WTERMSIG(status);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  if (argv.empty()) throw Error("no program to run");
  Child child = start(argv, opts);
  const Deadline deadline =
      opts.timeout ? Deadline(std::chrono::steady_clock::now() + *opts.timeout) : std::nullopt;
  ProcessResult res;
  const std::string_view input = opts.stdin_data ? std::string_view(*opts.stdin_data) : "";
  const bool in_time =
      child.piped() ? pump(child, input, deadline, res) : wait_for_exit(child, deadline);
  if (!in_time) {
    res.timed_out = true;
    child.kill();
  }
  reap(child, res);
  return res;
}

namespace {
// Reads up to `room` bytes from `fd`, retrying on EINTR; 0 at end of
// input or on an error (which ends the input, as it did for the stream).
size_t read_some(int fd, char* into, size_t room) {
  for (;;) {
    ssize_t got = ::read(fd, into, room);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return 0;
  }
}
}  // namespace

void reserve_large(std::string& buffer, size_t size) {
  buffer.reserve(size);
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (buffer.capacity() < 4 * kHuge) return;
  auto begin = (reinterpret_cast<uintptr_t>(buffer.data()) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<uintptr_t>(buffer.data()) + buffer.capacity()) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::string detail::read_stdin_unbuffered() {
  std::string out;
  // A redirected file says how much is left: read it straight into one buffer of
  // that size (one byte over, so the read that sees the end needs no growth).
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
    off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (at >= 0 && st.st_size >= at) {
      size_t size = 0;
      reserve_large(out, static_cast<size_t>(st.st_size - at) + 1);
      out.resize(static_cast<size_t>(st.st_size - at) + 1);
      while (size_t got = read_some(STDIN_FILENO, out.data() + size, out.size() - size)) {
        size += got;
        if (size == out.size()) out.resize(out.size() * 2);  // the file grew meanwhile
      }
      out.resize(size);
      return out;
    }
  }
  // A pipe: fixed pieces, joined once at the end, so nothing is copied twice.
  constexpr size_t kPiece = size_t{4} << 20;
  std::vector<std::string> pieces;
  size_t total = 0;
  for (;;) {
    std::string piece(kPiece, '\0');
    size_t size = 0;
    while (size < kPiece) {
      size_t got = read_some(STDIN_FILENO, piece.data() + size, kPiece - size);
      if (got == 0) break;
      size += got;
    }
    piece.resize(size);
    total += size;
    bool done = size < kPiece;
    if (size) pieces.push_back(std::move(piece));
    if (done) break;
  }
  if (pieces.size() == 1) return std::move(pieces.front());
  out.reserve(total);
  for (auto& p : pieces) {
    out += p;
    std::string().swap(p);
  }
  return out;
}

namespace {
void write_all(int fd, std::string_view data, const std::filesystem::path& path) {
  while (!data.empty()) {
    ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      throw Error(fmt::format("writing {}", path.string()), {last_os_error()});
    }
    data.remove_prefix(static_cast<size_t>(put));
  }
}
}  // namespace

void write_new_file_exclusive(const std::filesystem::path& path, std::string_view data) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.fd < 0) throw Error(fmt::format("creating {}", path.string()), {last_os_error()});
  try {
    write_all(fd.fd, data, path);
    int rc = ::close(fd.fd);
    fd.fd = -1;
    if (rc != 0) throw Error(fmt::format("writing {}", path.string()), {last_os_error()});
  } catch (...) {
    // We created it, so a half-written file is ours to take away.
    ::unlink(path.c_str());
    throw;
  }
}

PathInfo inspect_path(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return {PathInfo::Directory, 0};
  if (!S_ISREG(st.st_mode)) return {PathInfo::Other, 0};
  return {PathInfo::Regular, static_cast<uint32_t>(st.st_mode & 07777)};
}

void write_into_existing(const std::filesystem::path& path, std::string_view data) {
  // No O_CREAT: this is for something already there, and must not make a file.
  Fd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC));
  if (fd.fd < 0) throw Error(fmt::format("writing {}", path.string()), {last_os_error()});
  write_all(fd.fd, data, path);
  int rc = ::close(fd.fd);
  fd.fd = -1;
  if (rc != 0) throw Error(fmt::format("writing {}", path.string()), {last_os_error()});
}

namespace {

// The pending file a signal handler removes: a fixed buffer, because the handler
// may only make async-signal-safe calls (no allocation, no locks).
char g_pending_path[4096];
volatile sig_atomic_t g_pending_armed = 0;
bool g_cover_taken = false;
constexpr int kCoveredSignals[] = {SIGINT, SIGTERM};
struct sigaction g_previous[2];
bool g_installed[2] = {false, false};

extern "C" void remove_pending_then_resignal(int sig) {
  if (g_pending_armed) ::unlink(g_pending_path);
  g_pending_armed = 0;
  for (size_t i = 0; i < 2; ++i) {
    if (kCoveredSignals[i] == sig && g_installed[i]) ::sigaction(sig, &g_previous[i], nullptr);
  }
  // Blocked while this handler runs, so it arrives under the old disposition on return.
  ::raise(sig);
}

// Holds SIGINT and SIGTERM back on this thread while a file and its cover change
// together, so the handler never sees the one without the other.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCoveredSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

void install_cover() {
  for (size_t i = 0; i < 2; ++i) {
    struct sigaction current;
    if (::sigaction(kCoveredSignals[i], nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) continue;  // ignored stays ignored (nohup, &)
    struct sigaction ours = {};
    ours.sa_handler = remove_pending_then_resignal;
    sigemptyset(&ours.sa_mask);
    g_installed[i] = ::sigaction(kCoveredSignals[i], &ours, &g_previous[i]) == 0;
  }
}

void remove_cover() {
  for (size_t i = 0; i < 2; ++i) {
    if (g_installed[i]) ::sigaction(kCoveredSignals[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
}

}  // namespace

PendingFile::PendingFile(std::filesystem::path path, uint32_t mode) : path_(std::move(path)) {
  SignalsHeld held;
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               static_cast<mode_t>(mode));
  if (fd_ < 0) throw Error(fmt::format("creating {}", path_.string()), {last_os_error()});
  const std::string& native = path_.native();
  if (!g_cover_taken && native.size() < sizeof g_pending_path) {
    std::memcpy(g_pending_path, native.c_str(), native.size() + 1);
    g_cover_taken = signal_cover_ = true;
    install_cover();
    g_pending_armed = 1;
  }
}

PendingFile::~PendingFile() {
  SignalsHeld held;
  if (fd_ >= 0) ::close(fd_);
  if (!done_) ::unlink(path_.c_str());
  if (signal_cover_) {
    g_pending_armed = 0;
    remove_cover();
    g_cover_taken = false;
  }
}

void PendingFile::write(std::string_view data) {
  write_all(fd_, data, path_);
}

void PendingFile::set_mode(uint32_t mode) {
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0)
    throw Error(fmt::format("writing {}", path_.string()), {last_os_error()});
}

void PendingFile::rename_onto(const std::filesystem::path& target) {
  SignalsHeld held;
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    throw Error(fmt::format("renaming {} onto {}", path_.string(), target.string()),
                {last_os_error()});
  }
  done_ = true;
  if (signal_cover_) g_pending_armed = 0;
}

void append_file_nofollow(const std::filesystem::path& path, std::string_view data) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.fd < 0) throw Error(fmt::format("opening {}", path.string()), {last_os_error()});
  write_all(fd.fd, data, path);
}

bool remove_file(const std::filesystem::path& path) {
  // unlink, unlike std::filesystem::remove, refuses a directory even when empty.
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  throw Error(last_os_error());
}

namespace {

// Reads the file open on `fd` whole, refusing anything but a regular file and more
// than `max_bytes`. `room(n)` makes room for n bytes, keeping those read so far, and
// returns where they start; `have` ends as the number of bytes read.
template <class Room>
FileRead read_open_file(const Fd& fd, uint64_t max_bytes, Room room, size_t& have) {
  FileRead res;
  have = 0;
  if (fd.fd < 0) {
    res.error = last_os_error();
    return res;
  }
  struct stat st;
  if (::fstat(fd.fd, &st) != 0) {
    res.error = last_os_error();
    return res;
  }
  if (!S_ISREG(st.st_mode)) {
    res.status = FileRead::NotRegular;
    res.error = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    return res;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > max_bytes) {
    res.status = FileRead::TooLarge;
    return res;
  }
  // One byte beyond the reported size, so a file that grew is noticed in one read.
  size_t capacity = static_cast<size_t>(size) + 1;
  char* data = room(capacity);
  for (;;) {
    if (have == capacity) data = room(capacity *= 2);
    ssize_t got = ::read(fd.fd, data + have, capacity - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      res.error = last_os_error();
      have = 0;
      return res;
    }
    if (got == 0) break;
    const bool short_read = static_cast<size_t>(got) < capacity - have;
    have += static_cast<size_t>(got);
    if (have > max_bytes) {
      res.status = FileRead::TooLarge;
      have = 0;
      return res;
    }
    // A short read that delivered everything the size promised is the end: saves a
    // system call per file in repository-wide searches.
    if (short_read && have >= size) break;
  }
  res.status = FileRead::Ok;
  return res;
}

// Non-blocking and without a controlling terminal, so opening a FIFO or a device
// cannot hang or take over the terminal before the type check refuses it.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

FileRead read_regular_file(const std::filesystem::path& path, std::string& out, uint64_t max_bytes,
                           bool follow_links) {
  out.clear();
  const Fd fd(::open(path.c_str(), kReadFlags | (follow_links ? 0 : O_NOFOLLOW)));
  size_t have = 0;
  FileRead res = read_open_file(
      fd, max_bytes,
      [&](size_t n) {
        out.resize(n);
        return out.data();
      },
      have);
  out.resize(have);
  return res;
}

FileRead read_regular_file(const std::filesystem::path& dir, std::string_view name, ReadBuffer& out,
                           uint64_t max_bytes) {
  // The path is assembled in a buffer the thread keeps: searches open every file of a tree.
  thread_local std::string path;
  path.assign(dir.native());
  if (!path.ends_with('/')) path += '/';
  path += name;
  out.resize(0);
  const Fd fd(::open(path.c_str(), kReadFlags | O_NOFOLLOW));
  size_t have = 0;
  FileRead res = read_open_file(
      fd, max_bytes,
      [&](size_t n) {
        out.resize(have);  // the bytes read so far move with a grown buffer
        return out.reserve(n);
      },
      have);
  out.resize(have);
  return res;
}

std::vector<DirEntry> list_directory(const std::filesystem::path& dir) {
  std::vector<DirEntry> out;
  const Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.fd < 0) return out;
  // getdents64 straight, not readdir: no stream to allocate, and d_type gives each
  // entry's kind without a stat per entry.
  alignas(8) char buf[32768];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, fd.fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return out;
    for (long off = 0; off < got;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
      off += d->d_reclen;
      const std::string_view name(d->d_name);
      if (name == "." || name == "..") continue;
      unsigned char type = d->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(fd.fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      out.push_back({type == DT_LNK   ? DirEntry::Symlink
                     : type == DT_DIR ? DirEntry::Directory
                                      : DirEntry::File,
                     std::string(name)});
    }
  }
}

std::filesystem::path entry_path(const std::filesystem::path& dir, std::string_view name) {
  return dir / name;
}

uint32_t process_id() {
  return static_cast<uint32_t>(::getpid());
}

uint64_t random_u64() {
  uint64_t v = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) {
    std::random_device rd;
    v = (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }
  return v;
}

}  // namespace zentrivo::platform

#endif  // _WIN32
