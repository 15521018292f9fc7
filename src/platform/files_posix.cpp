// Files on POSIX: opened with O_NOFOLLOW and O_NONBLOCK where a planted link or a
// FIFO must not redirect or hang the program, directories listed with getdents64.
#ifndef _WIN32

#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/error.hpp"
#include "platform/interrupt.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/posix_fd.hpp"

namespace zentrivo::platform {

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

std::filesystem::path real_path(const std::filesystem::path& path, std::error_code& error) {
  return std::filesystem::canonical(path, error);
}

WriteTarget resolve_write_target(const std::filesystem::path& path) {
  // As many links as the kernel itself follows in one path (MAXSYMLINKS).
  constexpr int kMaxLinks = 40;
  std::filesystem::path at = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {at, inspect_path(at)};
    const std::filesystem::path dir = at.has_parent_path() ? at.parent_path() : ".";
    struct statfs fs;
    if (::statfs(dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) break;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), buf, sizeof buf);
    if (n < 0 || static_cast<size_t>(n) == sizeof buf) break;
    const std::filesystem::path next(std::string(buf, static_cast<size_t>(n)));
    at = next.is_absolute() ? next : dir / next;
  }
  return {path, {PathInfo::Other, 0}};
}

bool create_private_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) return false;
  throw Error(last_os_error());
}

std::optional<DirectoryId> own_directory_id(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::nullopt;
  return DirectoryId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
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

PendingFile::PendingFile(std::filesystem::path path, uint32_t mode) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               static_cast<mode_t>(mode));
  if (fd_ < 0) throw Error(fmt::format("creating {}", path_.string()), {last_os_error()});
  try {
    cover_ = interrupt::cover_file(path_);
  } catch (...) {
    ::close(fd_);  // the stop under way has removed it already
    throw;
  }
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!done_) ::unlink(path_.c_str());
}

void PendingFile::write(std::string_view data) {
  write_all(fd_, data, path_);
}

void PendingFile::set_mode(uint32_t mode) {
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0)
    throw Error(fmt::format("writing {}", path_.string()), {last_os_error()});
}

void PendingFile::rename_onto(const std::filesystem::path& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    throw Error(fmt::format("renaming {} onto {}", path_.string(), target.string()),
                {last_os_error()});
  }
  done_ = true;
  cover_ = {};
}

void append_file(const std::filesystem::path& path, std::string_view data,
                 std::chrono::milliseconds limit) {
  // Opened without blocking: a FIFO that no one reads is refused at once (ENXIO)
  // instead of waited on, and a write that finds a stream full waits for room only
  // until the limit. A regular file never blocks either way.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK,
               0644));
  if (fd.fd < 0) {
    const int err = errno;
    std::string why = last_os_error();
    struct stat st;
    if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
      why = "no one is reading it";
    throw Error(fmt::format("opening {}", path.string()), {why});
  }
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!data.empty()) {
    const ssize_t put = ::write(fd.fd, data.data(), data.size());
    if (put >= 0) {
      data.remove_prefix(static_cast<size_t>(put));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      throw Error(fmt::format("writing {}", path.string()), {last_os_error()});
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    struct pollfd room {
      fd.fd, POLLOUT, 0
    };
    const int ready =
        left.count() > 0
            ? ::poll(&room, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)))
            : 0;
    if (ready < 0 && errno != EINTR)
      throw Error(fmt::format("writing {}", path.string()), {last_os_error()});
    if (ready == 0) {
      throw Error(fmt::format("writing {}", path.string()),
                  {fmt::format("not taken within {} ms", limit.count())});
    }
    // Room, or a reader gone: the next write tells which.
  }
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
// Ok when `fd` (the result of open) is a regular file, with its size; the reason why
// not otherwise.
FileRead check_regular(const Fd& fd, uint64_t& size) {
  FileRead res;
  struct stat st;
  if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) {
    res.error = last_os_error();
    return res;
  }
  if (!S_ISREG(st.st_mode)) {
    res.status = FileRead::NotRegular;
    res.error = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    return res;
  }
  size = static_cast<uint64_t>(st.st_size);
  res.status = FileRead::Ok;
  return res;
}

template <class Room>
FileRead read_open_file(const Fd& fd, uint64_t max_bytes, Room room, size_t& have) {
  have = 0;
  uint64_t size = 0;
  FileRead res = check_regular(fd, size);
  if (res.status != FileRead::Ok) return res;
  res.status = FileRead::Failed;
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

FileRead read_regular_file_pieces(const std::filesystem::path& path,
                                  const std::function<bool(std::string_view)>& take,
                                  bool follow_links) {
  const Fd fd(::open(path.c_str(), kReadFlags | (follow_links ? 0 : O_NOFOLLOW)));
  uint64_t size = 0;
  FileRead res = check_regular(fd, size);
  if (res.status != FileRead::Ok) return res;
  std::unique_ptr<char[]> piece(new char[kPieceBytes]);
  for (;;) {
    const ssize_t got = ::read(fd.fd, piece.get(), kPieceBytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {FileRead::Failed, last_os_error()};
    }
    if (got == 0 || !take({piece.get(), static_cast<size_t>(got)})) return res;
  }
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

FileRead read_stream(const std::filesystem::path& path, std::string& out, uint64_t max_bytes) {
  out.clear();
  // Blocking, as `<` opens: a FIFO waits here for its writer. A terminal named here
  // must not become the controlling one.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) return {FileRead::Failed, last_os_error()};
  if (S_ISDIR(st.st_mode)) return {FileRead::NotRegular, "is a directory"};
  // One byte past the limit tells a stream that goes on from one that ends there.
  const uint64_t stop = max_bytes < UINT64_MAX ? max_bytes + 1 : max_bytes;
  // A regular file says how much it holds, so one read that sees its end suffices.
  const uint64_t first =
      std::max<uint64_t>(S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) + 1 : 0, 64 << 10);
  size_t have = 0;
  for (;;) {
    if (have == stop) break;
    if (have == out.size())
      out.resize(static_cast<size_t>(std::min(stop, std::max<uint64_t>(first, 2 * have))));
    const ssize_t got = ::read(fd.fd, out.data() + have, out.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return {FileRead::Failed, last_os_error()};
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  if (have > max_bytes) {
    out.resize(static_cast<size_t>(max_bytes));
    return {FileRead::TooLarge, {}};
  }
  out.resize(have);
  return {FileRead::Ok, {}};
}

std::vector<DirEntry> list_directory(const std::filesystem::path& dir,
                                     std::optional<ListingFailure>& failure) {
  failure.reset();
  std::vector<DirEntry> out;
  const Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.fd < 0) {
    failure = ListingFailure{true, last_os_error()};
    return out;
  }
  // getdents64 straight, not readdir: no stream to allocate, and d_type gives each
  // entry's kind without a stat per entry.
  alignas(8) char buf[32768];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, fd.fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failure = ListingFailure{false, last_os_error()};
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

std::optional<std::filesystem::path> read_link(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path target = std::filesystem::read_symlink(path, ec);
  if (ec) return std::nullopt;
  return target;
}

void remove_tree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // lstat and unlinkat: a link is never followed
  if (ec) throw Error(fmt::format("removing {}", display_path(path)), {ec.message()});
}

}  // namespace zentrivo::platform

#endif  // _WIN32
