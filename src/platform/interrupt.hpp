// Stopping a run leaves nothing behind. When SIGINT or SIGTERM arrives (on Windows
// Ctrl+C, Ctrl+Break or the console closing), the children still running are ended
// with everything they started (a git with the clone credential in its environment
// must not run on), the scratch directories and half-written files are removed, and
// the process then ends as the signal would have ended it. The owners in this layer
// cover what they hold for as long as they hold it: run_process its child, TempDir
// its directory, PendingFile its file. A signal the process ignores stays ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace zentrivo::platform::interrupt {

// One covered thing, uncovered when the Cover goes away. An owner uncovers only
// once it has undone the thing itself, so a stop in between still undoes it.
class Cover {
 public:
  Cover() = default;
  Cover(Cover&& o) noexcept : id_(o.id_) { o.id_ = 0; }
  Cover& operator=(Cover&& o) noexcept;
  Cover(const Cover&) = delete;
  Cover& operator=(const Cover&) = delete;
  ~Cover();

 private:
  friend Cover cover_child(std::function<void()> end);
  friend Cover cover_directory(std::filesystem::path dir);
  friend Cover cover_file(std::filesystem::path file);
  explicit Cover(uint64_t id) : id_(id) {}
  uint64_t id_ = 0;
};

// Each begins watching for a stop on first use. Once a stop has begun, each undoes
// its thing at once (ends the child, removes the directory or the file) and throws
// zentrivo::Error "stopping: the run was interrupted", so nothing new is started.
//
// `end` ends a child and everything it started; it must not block.
Cover cover_child(std::function<void()> end);
// Removed with its contents.
Cover cover_directory(std::filesystem::path dir);
Cover cover_file(std::filesystem::path file);

namespace detail {
// The trigger of each system (interrupt_posix, interrupt_win): installs itself once,
// and on a stop request runs `run_stop` on a thread of its own before the process
// ends.
void install_trigger();
// Ends every covered child, then removes every covered file and directory; what
// nothing can remove within a few seconds is left.
void run_stop();
// Around a fork (POSIX): what is covered is the parent's, so a child starts with
// nothing covered and no stop under way.
void before_fork();
void after_fork(bool in_child);
}  // namespace detail

}  // namespace zentrivo::platform::interrupt
