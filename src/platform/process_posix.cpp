// Child processes on POSIX: posix_spawn, then one poll loop over the pipes.
#ifndef _WIN32

#include "platform/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/error.hpp"
#include "platform/interrupt.hpp"
#include "platform/os_error.hpp"
#include "platform/posix_fd.hpp"

extern char** environ;

namespace zentrivo::platform {

namespace {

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
    if (!drop) env.emplace_back(kv);
  }
  for (const auto& set : opts.env_set) {
    // Replaces the parent's value and an earlier one set here: a name set twice
    // keeps its last value, as setting one after another would (two entries would
    // leave the child's choice to its C library).
    const std::string& name = set.first;
    std::erase_if(env, [&name](const std::string& e) {
      return e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=';
    });
    env.push_back(name + "=" + set.second);
  }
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
  if (rc != 0) {
    const std::string message = fmt::format("starting {}: {}", argv[0], std::strerror(rc));
    // The working directory's absence reads as ENOENT too.
    std::error_code ec;
    if (rc == ENOENT && (!opts.cwd || std::filesystem::is_directory(*opts.cwd, ec)))
      throw ProgramNotFound(message);
    throw Error(message);
  }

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
  interrupt::Cover cover = interrupt::cover_child([&child] { child.kill(); });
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
  // Uncovered before the reap: once reaped, its process id may be another's.
  cover = {};
  reap(child, res);
  return res;
}

uint32_t process_id() {
  return static_cast<uint32_t>(::getpid());
}

}  // namespace zentrivo::platform

#endif  // _WIN32
