// Files and directories, read and written with care about links, devices and sizes:
// a hostile checkout can neither redirect a write, hang a read nor fill the memory.
// Callers: the checkout's walk, search, access and clone (repo/), the settings files
// (config), the report and run-log writers (bin/output, review/run_log), and the
// reads of what the user names (bin: the .env file, an intent file, an option's @path).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/interrupt.hpp"

namespace zentrivo::platform {

// ---- reading ------------------------------------------------------------------

// Reads the regular file at `path` whole into `out` (replacing its contents). A final
// symbolic link is not followed unless `follow_links` (for paths the user typed),
// and FIFOs, sockets and devices are refused without blocking, so a hostile tree
// cannot hang or redirect a read. More than `max_bytes`, by its size or by growing
// while it is read, gives TooLarge.
struct FileRead {
  enum Status { Ok, NotRegular, TooLarge, Failed } status = Failed;
  std::string error;  // why, when not Ok ("is a directory", the OS message, ...)
};
FileRead read_regular_file(const std::filesystem::path& path, std::string& out,
                           uint64_t max_bytes = UINT64_MAX, bool follow_links = false);

// read_regular_file a piece at a time, for a caller that keeps only part of a file:
// each piece goes to `take` as it arrives, and reading stops when `take` returns
// false, so memory stays at one piece (kPieceBytes) whatever the file's size.
inline constexpr size_t kPieceBytes = size_t{256} << 10;
FileRead read_regular_file_pieces(const std::filesystem::path& path,
                                  const std::function<bool(std::string_view)>& take,
                                  bool follow_links = false);

// A byte buffer that file reads fill without zeroing it first, kept by a caller that
// reads many files one after the other: it grows to the largest file and stays.
class ReadBuffer {
 public:
  std::string_view view() const { return {data_.get(), size_}; }
  // Room for `n` bytes, the first size() kept; the size is set by resize().
  char* reserve(size_t n) {
    if (n > capacity_) {
      // Doubling, from 64 KiB: a search meets ever larger files, and each new block
      // costs page faults on its first use.
      const size_t want = std::max({n, 2 * capacity_, size_t{64} << 10});
      std::unique_ptr<char[]> grown(new char[want]);  // uninitialised: the read fills it
      if (size_) std::memcpy(grown.get(), data_.get(), size_);
      data_ = std::move(grown);
      capacity_ = want;
    }
    return data_.get();
  }
  void resize(size_t n) { size_ = n; }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0, capacity_ = 0;
};
// read_regular_file for the entry `name` of directory `dir` (a final link is never
// followed), into a reused buffer: the same checks, no copy and no zero-fill.
FileRead read_regular_file(const std::filesystem::path& dir, std::string_view name, ReadBuffer& out,
                           uint64_t max_bytes);

// The file's bytes; throws zentrivo::Error with the OS message.
std::string read_bytes(const std::filesystem::path& path);
// The file as UTF-8 text; invalid UTF-8 is an error like an unreadable file.
std::string read_utf8(const std::filesystem::path& path);

// Reads what `path` names as the shell's `<` would: a regular file, a FIFO (waited on
// until its writer opens it, as `cat` waits), the pipe behind /dev/stdin or a
// process substitution's /dev/fd/N, a device; links followed, a directory refused
// (NotRegular). The read stops after `max_bytes`, so an endless stream (/dev/zero)
// ends at once: TooLarge then, with those first `max_bytes` bytes in `out`. Only for
// paths the user names: a FIFO in a checkout would hang the run.
FileRead read_stream(const std::filesystem::path& path, std::string& out, uint64_t max_bytes);

// The most a file that the user names as text input may hold when all of it is kept:
// the extra system prompt file, an option's @path.
inline constexpr uint64_t kMaxNamedTextBytes = uint64_t{1} << 20;
// What read_named_text makes of more than its limit: a refusal, or the text up to it.
enum class OverLimit { Refuse, Clip };
// Reads what the user named as UTF-8 text into `out`, through read_stream. More than
// `max_bytes` is TooLarge ("larger than the … limit"), or with Clip the first
// `max_bytes` less a character cut in two, Ok. `error` is always set when not Ok;
// text that is not valid UTF-8 is Failed.
FileRead read_named_text(const std::filesystem::path& path, std::string& out,
                         uint64_t max_bytes = kMaxNamedTextBytes,
                         OverLimit over = OverLimit::Refuse);
// The same; throws zentrivo::Error holding the reason.
std::string read_named_text(const std::filesystem::path& path,
                            uint64_t max_bytes = kMaxNamedTextBytes,
                            OverLimit over = OverLimit::Refuse);

// ---- directories --------------------------------------------------------------

// One entry of a directory as its listing names it ("." and ".." left out).
struct DirEntry {
  enum Kind { File, Directory, Symlink } kind;  // File: anything else
  std::string name;
};
// The entries of `dir` in the order the OS yields them, their kind taken from the
// listing itself where the file system records it (one system call per many
// entries, none per entry). An entry that vanishes before it can be examined is left
// out; a directory that cannot be read (or stops reading midway) gives what was read.
std::vector<DirEntry> list_directory(const std::filesystem::path& dir);
// The same for a caller that must not take part of a listing for the whole: when
// `dir` cannot be opened, or reading it fails midway, `failure` says so with the OS
// message, beside what was read.
struct ListingFailure {
  bool opening = false;  // `dir` could not be opened at all
  std::string message;
};
std::vector<DirEntry> list_directory(const std::filesystem::path& dir,
                                     std::optional<ListingFailure>& failure);
// `dir`'s entry `name` (a name list_directory gave) as a path.
std::filesystem::path entry_path(const std::filesystem::path& dir, std::string_view name);

// What stands at `path`, the final link not followed. Missing also covers a path
// that cannot be looked at (a parent that is not a directory, no permission); the
// caller's next step then fails with the precise reason.
struct PathInfo {
  enum Kind { Missing, Regular, Directory, Other } kind = Missing;
  uint32_t mode = 0;  // permission bits (07777) of a Regular file
};
PathInfo inspect_path(const std::filesystem::path& path);

// The target a link at `path` holds, as stored (not resolved): a symbolic link's, or
// on Windows a junction's. None when `path` is no link or it cannot be read.
std::optional<std::filesystem::path> read_link(const std::filesystem::path& path);

// Where `path` really is: absolute, every symbolic link followed, each component
// spelt as the file system holds it. On Windows that is the letter case on disk (the
// caller's spelling names the same file on a case-insensitive file system), the
// \\?\ and \\.\ forms of a path are read as the API reads them, and the result
// carries no \\?\ prefix. Empty with `error` set when nothing is there (an error
// equal to std::errc::no_such_file_or_directory) or it cannot be reached.
std::filesystem::path real_path(const std::filesystem::path& path, std::error_code& error);

// What a write to `path` reaches. Symbolic links in the final component are followed,
// each relative one read against its own directory, to the place they name (which may
// hold nothing yet), so a file behind a link can be replaced within its own directory
// and the link kept. A link the system makes up for an open file (/proc/…/fd/N,
// behind /dev/fd/N and /dev/stdout) names a stream rather than a place, so it is
// reported as Other at `path`, to be written in place; so is a chain that never ends.
struct WriteTarget {
  std::filesystem::path path;
  PathInfo info;
};
WriteTarget resolve_write_target(const std::filesystem::path& path);

// The directory a writer of `path` creates first when it is missing: its parent,
// unless that is a root or a drive alone, which is nothing to create ("/", the "Z:"
// of the drive-relative "Z:o.json"), or `path` is in one of the Windows API's own
// forms (the device "\\.\NUL", "\\?\Z:\o.json"). Empty then.
std::filesystem::path parent_to_create(const std::filesystem::path& path);

// Creates the directory `path` that only this user may enter or list: mode 0700, or
// on Windows an access list of this user alone that its contents inherit and the
// parent's entries do not reach. False when something (a link included) is already
// there; any other failure throws zentrivo::Error holding the OS message.
bool create_private_directory(const std::filesystem::path& path);

// Which directory stands at a path, so a later look can tell that the path still
// names the one made and was not swapped for another.
struct DirectoryId {
  uint64_t device = 0, index = 0;
  bool operator==(const DirectoryId&) const = default;
};
// The id of what stands at `path` when it is a directory of this user's (not a link
// or other reparse point, not another user's); none otherwise.
std::optional<DirectoryId> own_directory_id(const std::filesystem::path& path);

// ---- writing ------------------------------------------------------------------

// Creates `path` exclusively (fails if anything, a link included, is there) and
// writes `data`; throws zentrivo::Error "creating {path}" / "writing {path}" with
// the OS message as its cause; a partly written file is removed again.
void write_new_file_exclusive(const std::filesystem::path& path, std::string_view data);
// Writes `data` into what already exists at `path` (links followed): a device, a
// FIFO, a pipe named by /dev/fd/N, or a file, which is emptied first. Never
// creates anything. Throws zentrivo::Error "writing {path}" over the OS message.
void write_into_existing(const std::filesystem::path& path, std::string_view data);

// A file being prepared beside its final place, to be renamed onto it. It is
// removed again if the owner goes away before the rename, and also when a stop
// (SIGINT, SIGTERM, Ctrl+C) ends the process meanwhile (platform/interrupt; on
// Windows the file is marked for deletion until the rename instead).
class PendingFile {
 public:
  // Creates `path` exclusively (a link planted there is never followed) with
  // `mode` less the umask; throws zentrivo::Error "creating {path}".
  explicit PendingFile(std::filesystem::path path, uint32_t mode = 0644);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Throws zentrivo::Error "writing {path}" over the OS message.
  void write(std::string_view data);
  // Sets the permission bits exactly (no umask); same errors as write.
  void set_mode(uint32_t mode);
  // Renames the file onto `target`, replacing a file there; afterwards it is no
  // longer removed. Throws zentrivo::Error "renaming {path} onto {target}".
  void rename_onto(const std::filesystem::path& target);

 private:
  std::filesystem::path path_;
#ifdef _WIN32
  void* handle_ = nullptr;  // a HANDLE
#else
  int fd_ = -1;
  interrupt::Cover cover_;
#endif
  bool done_ = false;
};

// Appends `data` to `path`, creating it, as the shell's `>>` does: links followed, a
// device or a stream (/dev/stderr) written in place. Only for a path the user chose.
// A stream never holds the caller: a FIFO that no one reads is refused at once
// ("opening {path}: no one is reading it"), and what a reader has not taken within
// `limit` ends the append ("writing {path}: not taken within {limit} ms"). On
// Windows a pipe is refused, its writes being unbounded there.
void append_file(const std::filesystem::path& path, std::string_view data,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));
// Removes `path` and everything under it. A link met (on Windows any reparse point:
// a symbolic link, a junction) is removed itself, never what it leads to, so a tree
// holding links to the outside loses only what is inside it; a read-only file goes
// too. Nothing there is no failure; what cannot be removed throws zentrivo::Error
// "removing {path}" over the reason (on Windows once the rest has gone, naming the
// first entry that stayed).
void remove_tree(const std::filesystem::path& path);

// Removes the file at `path`, never a directory. False when nothing is there;
// any other failure throws zentrivo::Error holding the OS message alone.
bool remove_file(const std::filesystem::path& path);

}  // namespace zentrivo::platform
