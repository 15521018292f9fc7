// The one seam to the operating system for what standard C++ does not cover:
// environment, child processes, console input, files opened with care about links,
// clock conversion and random values. Everything else in the program is portable
// C++ and calls only this. POSIX is implemented; Windows branches live here too.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentrivo::platform {

// Raw bytes of an environment variable, or nullopt when unset.
std::optional<std::string> get_env(const std::string& name);
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

void gmtime_utc(std::time_t t, std::tm& out);

// ---- child processes ----------------------------------------------------------

// Every member has an initialiser so callers can name just the options they set
// ({.timeout = ...}) without tripping -Wmissing-field-initializers.
struct ProcessOptions {
  std::optional<std::filesystem::path> cwd{};
  // Bytes written to the child's standard input, then closed; nullopt: the child's
  // standard input is closed at once (reads see end of input).
  std::optional<std::string> stdin_data{};
  // Killed when it runs longer; nullopt: no limit.
  std::optional<std::chrono::milliseconds> timeout{};
  std::vector<std::pair<std::string, std::string>> env_set{};
  std::vector<std::string> env_unset{};
  // Standard error is discarded instead of captured.
  bool discard_stderr = false;
  // Standard output is discarded instead of captured.
  bool discard_stdout = false;
  // The child leads a process group of its own, and the time limit kills the whole
  // group: a program that starts helpers (git's transport and pack programs) leaves
  // none of them running after the limit.
  bool own_process_group = false;
};

struct ProcessResult {
  int exit_code = -1;  // the exit status when the child exited normally, else -1
  int signal = 0;      // the terminating signal (POSIX), else 0
  bool timed_out = false;
  std::string out;
  std::string err;
  bool success() const { return exit_code == 0 && !timed_out; }
};

// Runs `argv` (argv[0] searched on PATH) without a shell. Throws zentrivo::Error
// when the program cannot be started at all.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& opts = {});

// ---- console ------------------------------------------------------------------

// One line from standard input without its "\n" (and a "\r" before it is kept);
// false at end of input with nothing read; a failed read throws Error.
bool read_stdin_line(std::string& line);
std::string read_stdin_all();
// Reserves `size` bytes in `buffer` and, when that is large, asks the kernel to back
// it with huge pages: filling hundreds of MB page by page costs more in page faults
// than in copying. Only a hint; the contents are unchanged.
void reserve_large(std::string& buffer, size_t size);

namespace detail {
// Standard input to its end straight from the descriptor or handle, past any
// stream buffer; read_stdin_all uses it while no line was read through the stream.
std::string read_stdin_unbuffered();
}  // namespace detail

// ---- files --------------------------------------------------------------------

// Creates `path` exclusively (fails if anything, a link included, is there) and
// writes `data`; throws zentrivo::Error "creating {path}" / "writing {path}" with
// the OS message as its cause; a partly written file is removed again.
void write_new_file_exclusive(const std::filesystem::path& path, std::string_view data);
// What stands at `path`, the final link not followed. Missing also covers a path
// that cannot be looked at (a parent that is not a directory, no permission); the
// caller's next step then fails with the precise reason.
struct PathInfo {
  enum Kind { Missing, Regular, Directory, Other } kind = Missing;
  uint32_t mode = 0;  // permission bits (07777) of a Regular file
};
PathInfo inspect_path(const std::filesystem::path& path);
// Writes `data` into what already exists at `path` (links followed): a device, a
// FIFO, a pipe named by /dev/fd/N, or a file, which is emptied first. Never
// creates anything. Throws zentrivo::Error "writing {path}" over the OS message.
void write_into_existing(const std::filesystem::path& path, std::string_view data);

// A file being prepared beside its final place, to be renamed onto it. It is
// removed again if the owner goes away before the rename, and also when SIGINT or
// SIGTERM ends the process meanwhile (the handler only unlinks, then lets the
// signal take its usual course; a signal the process ignores stays ignored). One
// at a time carries that signal cover; a second one is still removed on scope exit.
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
#endif
  bool signal_cover_ = false;
  bool done_ = false;
};

// Appends `data` to `path`, creating it; refuses to follow a symbolic link at `path`.
void append_file_nofollow(const std::filesystem::path& path, std::string_view data);
// Removes the file at `path`, never a directory. False when nothing is there;
// any other failure throws zentrivo::Error holding the OS message alone.
bool remove_file(const std::filesystem::path& path);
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
// `dir`'s entry `name` (a name list_directory gave) as a path.
std::filesystem::path entry_path(const std::filesystem::path& dir, std::string_view name);
// The OS message for the last failed call (errno / GetLastError).
std::string last_os_error();

uint32_t process_id();

#ifdef _WIN32
// ---- Windows text -------------------------------------------------------------

// UTF-8 to UTF-16 and back, for every string crossing the Windows API.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);
// The arguments of a wide entry point after the program name, as UTF-8.
std::vector<std::string> utf8_args(int argc, wchar_t** argv);
// Standard streams in binary mode (no CRLF translation) and the console in UTF-8.
void init_console();
// A path as UTF-8 for messages, without the API's \\?\ long-path prefix.
std::string display_path(const std::filesystem::path& path);
// One argument quoted so that CommandLineToArgvW and the C runtime give it back.
std::wstring quote_windows_arg(std::wstring_view arg);
#endif

// ---- random -------------------------------------------------------------------

uint64_t random_u64();

// A fresh directory under the system's temporary directory, removed with its
// contents when the owner goes away.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "zentrivo");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace zentrivo::platform
