#include "platform/interrupt.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "platform/files.hpp"

namespace zentrivo::platform::interrupt {

namespace fs = std::filesystem;

namespace {

// How long a stop keeps trying to remove what it covers: a child ended a moment ago
// may still finish a write it had begun, or (on Windows) hold a file open.
constexpr auto kRemovalGrace = std::chrono::seconds(3);
constexpr auto kRetryPause = std::chrono::milliseconds(20);

struct Entry {
  uint64_t id = 0;
  std::function<void()> end;  // a child
  fs::path path;              // a directory or a file
  bool directory = false;
};

struct Covered {
  std::mutex mu;
  std::vector<Entry> entries;
  uint64_t next_id = 1;
  bool stopping = false;
};

Covered& covered() {
  // Never destroyed: a stop may come while the process exits.
  static Covered* c = new Covered;
  return *c;
}

void remove_now(const Entry& e) {
  if (!e.directory) {
    std::error_code ec;
    fs::remove(e.path, ec);
    return;
  }
  try {
    remove_tree(e.path);
  } catch (const Error&) {
    // Tried again until the grace runs out.
  }
}

// Adds `e` and returns its id; when a stop has begun, undoes it at once and throws
// instead.
uint64_t add(Entry e) {
  detail::install_trigger();
  Covered& c = covered();
  std::unique_lock lock(c.mu);
  if (c.stopping) {
    lock.unlock();
    if (e.end) {
      e.end();
    } else {
      remove_now(e);
    }
    throw Error("stopping: the run was interrupted");
  }
  e.id = c.next_id++;
  c.entries.push_back(std::move(e));
  return c.entries.back().id;
}

}  // namespace

Cover& Cover::operator=(Cover&& o) noexcept {
  if (this != &o) {
    Cover gone(std::move(*this));
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

Cover::~Cover() {
  if (id_ == 0) return;
  Covered& c = covered();
  std::lock_guard lock(c.mu);
  std::erase_if(c.entries, [&](const Entry& e) { return e.id == id_; });
}

Cover cover_child(std::function<void()> end) {
  return Cover(add({0, std::move(end), {}, false}));
}

Cover cover_directory(fs::path dir) {
  return Cover(add({0, {}, std::move(dir), true}));
}

Cover cover_file(fs::path file) {
  return Cover(add({0, {}, std::move(file), false}));
}

namespace detail {

void run_stop() {
  Covered& c = covered();
  std::vector<Entry> left;
  {
    std::lock_guard lock(c.mu);
    c.stopping = true;
    // Under the lock: an owner that has uncovered its child has also reaped it, so
    // its process id may already be another process's.
    for (const Entry& e : c.entries) {
      if (e.end) {
        e.end();
      } else {
        left.push_back(e);
      }
    }
  }
  const auto give_up = std::chrono::steady_clock::now() + kRemovalGrace;
  for (;;) {
    std::erase_if(left, [](const Entry& e) {
      remove_now(e);
      return inspect_path(e.path).kind == PathInfo::Missing;
    });
    if (left.empty() || std::chrono::steady_clock::now() >= give_up) return;
    std::this_thread::sleep_for(kRetryPause);
  }
}

void before_fork() {
  covered().mu.lock();
}

void after_fork(bool in_child) {
  Covered& c = covered();
  if (in_child) {
    c.entries.clear();
    c.stopping = false;
  }
  c.mu.unlock();
}

}  // namespace detail

}  // namespace zentrivo::platform::interrupt
