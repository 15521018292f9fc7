// The stop trigger on POSIX. The signal handler only notes the signal and wakes a
// watcher thread through a pipe (both safe in a handler); the watcher, an ordinary
// thread, ends the children, removes what is covered, and then ends the process by
// the signal's default action, so its status says how it ended.
#ifndef _WIN32

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/interrupt.hpp"

namespace zentrivo::platform::interrupt::detail {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

std::mutex g_install_mu;
bool g_installed = false;
int g_wake[2] = {-1, -1};
std::atomic<int> g_signal{0};
struct sigaction g_previous[2];
bool g_replaced[2] = {false, false};

extern "C" void on_stop_signal(int sig) {
  const int saved = errno;
  int none = 0;
  if (g_signal.compare_exchange_strong(none, sig)) {
    const char byte = 1;
    [[maybe_unused]] ssize_t put = ::write(g_wake[1], &byte, 1);
  }
  errno = saved;
}

// The signals are held back on the watcher, so the handler never runs on the
// thread that must act on it.
void signals_blocked(int how, sigset_t* old) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  pthread_sigmask(how, &set, old);
}

[[noreturn]] void end_by(int sig) {
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // not reached: both signals end the process by default
}

void watch(int wake) {
  char byte;
  while (::read(wake, &byte, 1) < 0 && errno == EINTR) {
  }
  const int sig = g_signal.load();
  if (sig == 0) return;  // the pipe was closed: a forked child that starts afresh
  run_stop();
  end_by(sig);
}

// A thread that exits the process while a stop is under way would end it with an
// ordinary status and cut the clean-up short; it waits for the stop to end it.
void hold_exit_during_stop() {
  if (g_signal.load() == 0) return;
  for (int i = 0; i < 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void restore_previous() {
  for (size_t i = 0; i < 2; ++i) {
    if (g_replaced[i]) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_replaced[i] = false;
  }
}

// A forked child (a test's death test, say) has neither the watcher nor the parent's
// covered things, and must not wake the parent's watcher through the shared pipe: it
// starts afresh, with the signals as they were before the watch. (posix_spawn, which
// starts the children of run_process, runs none of this.)
void lock_for_fork() {
  g_install_mu.lock();
  detail::before_fork();
}

void unlock_in_parent() {
  detail::after_fork(false);
  g_install_mu.unlock();
}

void reset_in_child() {
  detail::after_fork(true);
  g_install_mu.unlock();
  if (!g_installed) return;
  restore_previous();
  ::close(g_wake[0]);
  ::close(g_wake[1]);
  g_wake[0] = g_wake[1] = -1;
  g_signal = 0;
  g_installed = false;
}

void install_locked() {
  if (::pipe2(g_wake, O_CLOEXEC) != 0) return;  // no watch then: the signals act as before
  sigset_t old;
  signals_blocked(SIG_BLOCK, &old);
  std::thread(watch, g_wake[0]).detach();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  for (size_t i = 0; i < 2; ++i) {
    struct sigaction current;
    if (::sigaction(kSignals[i], nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) continue;  // ignored stays ignored (nohup, &)
    struct sigaction ours = {};
    ours.sa_handler = on_stop_signal;
    ours.sa_flags = SA_RESTART;
    sigemptyset(&ours.sa_mask);
    g_replaced[i] = ::sigaction(kSignals[i], &ours, &g_previous[i]) == 0;
  }
  g_installed = true;
}

}  // namespace

void install_trigger() {
  static std::once_flag process_wide;
  std::call_once(process_wide, [] {
    std::atexit(hold_exit_during_stop);
    pthread_atfork(lock_for_fork, unlock_in_parent, reset_in_child);
  });
  std::lock_guard lock(g_install_mu);
  if (!g_installed) install_locked();
}

}  // namespace zentrivo::platform::interrupt::detail

#endif  // _WIN32
