#include "platform/console.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "platform/pages.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/utf16.hpp"
#include "platform/win32.hpp"
#else
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#endif

namespace zentrivo::platform {

namespace {

[[noreturn]] void throw_too_large(uint64_t max_bytes) {
  throw Error(
      fmt::format("standard input is larger than the {} limit", text::byte_size(max_bytes)));
}

[[noreturn]] void throw_line_too_long(uint64_t max_bytes) {
  throw Error(fmt::format("a line of standard input is longer than the {} limit",
                          text::byte_size(max_bytes)));
}

// Standard input to its end, after what `out` already holds, straight from the
// descriptor or handle, past any stream buffer; read_stdin_all uses it while no
// line was read through the stream. Throws past `max_bytes` in all.
#ifdef _WIN32

std::string read_stdin_unbuffered(std::string out, uint64_t max_bytes) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return out;
  LARGE_INTEGER size{}, at{};
  if (::GetFileType(in) == FILE_TYPE_DISK && ::GetFileSizeEx(in, &size) &&
      ::SetFilePointerEx(in, LARGE_INTEGER{}, &at, FILE_CURRENT) && size.QuadPart >= at.QuadPart) {
    const uint64_t left = static_cast<uint64_t>(size.QuadPart - at.QuadPart);
    if (out.size() + left > max_bytes) throw_too_large(max_bytes);
    out.reserve(out.size() + static_cast<size_t>(left) + 1);
  }
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    // A finished pipe reports ERROR_BROKEN_PIPE: the end of input like any other.
    if (!::ReadFile(in, buf, sizeof buf, &got, nullptr) || got == 0) break;
    if (out.size() + got > max_bytes) throw_too_large(max_bytes);
    out.append(buf, got);
  }
  return out;
}

#else

// Reads up to `room` bytes from `fd`, retrying on EINTR; 0 at end of
// input or on an error (which ends the input, as it did for the stream).
size_t read_some(int fd, char* into, size_t room) {
  for (;;) {
    ssize_t got = ::read(fd, into, room);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return 0;
  }
}

std::string read_stdin_unbuffered(std::string out, uint64_t max_bytes) {
  // A redirected file says how much is left: one past the bound is refused before
  // anything is read, else it is read straight into one buffer of that size (one
  // byte over, so the read that sees the end needs no growth).
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
    off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (at >= 0 && st.st_size >= at) {
      const uint64_t left = static_cast<uint64_t>(st.st_size - at);
      if (out.size() + left > max_bytes) throw_too_large(max_bytes);
      size_t size = out.size();
      reserve_large(out, size + static_cast<size_t>(left) + 1);
      // Grown a piece at a time, so the piece is still in the cache when the read
      // fills what growing zeroed.
      constexpr size_t kPiece = size_t{2} << 20;
      for (;;) {
        if (size == out.size()) {
          if (size > max_bytes) throw_too_large(max_bytes);
          out.resize(std::min(out.capacity(), size + kPiece));
          if (size == out.size()) out.resize(size * 2);  // the file grew meanwhile
        }
        size_t got = read_some(STDIN_FILENO, out.data() + size, out.size() - size);
        if (got == 0) break;
        size += got;
      }
      if (size > max_bytes) throw_too_large(max_bytes);
      out.resize(size);
      return out;
    }
  }
  // A pipe or a device: fixed pieces, joined once at the end, so nothing is copied
  // twice. No read asks for more than one byte past the bound.
  constexpr size_t kPiece = size_t{4} << 20;
  std::vector<std::string> pieces;
  uint64_t total = out.size();
  for (;;) {
    std::string piece(kPiece, '\0');
    size_t size = 0;
    while (size < kPiece) {
      // `total` is at most `max_bytes` here, so the difference cannot wrap.
      const uint64_t room = std::min<uint64_t>(kPiece - size, max_bytes - total) +
                            (max_bytes - total < kPiece - size);
      size_t got = read_some(STDIN_FILENO, piece.data() + size, static_cast<size_t>(room));
      if (got == 0) break;
      size += got;
      total += got;
      if (total > max_bytes) throw_too_large(max_bytes);
    }
    piece.resize(size);
    bool done = size < kPiece;
    if (size) pieces.push_back(std::move(piece));
    if (done) break;
  }
  if (out.empty() && pieces.size() == 1) return std::move(pieces.front());
  out.reserve(static_cast<size_t>(total));
  for (auto& p : pieces) {
    out += p;
    std::string().swap(p);
  }
  return out;
}

#endif

// Whether the failed write just seen went to a pipe whose reader has gone.
bool reader_gone() {
#ifdef _WIN32
  const DWORD code = ::GetLastError();
  return errno == EPIPE || code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA;
#else
  return errno == EPIPE;
#endif
}

#ifdef _WIN32

// The console behind `stream`, if it is one.
HANDLE console_of(std::FILE* stream) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) ? h : nullptr;
}

// A console takes text as UTF-16. The C runtime hands it UTF-8 a byte at a time,
// which it shows as one wrong character per byte; whole, through the wide call, every
// character shows as itself.
bool write_console(HANDLE console, std::string_view text) {
  const std::wstring wide = widen(text);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    // Pieces the console takes in one call, never splitting a surrogate pair.
    size_t n = std::min<size_t>(rest.size(), 8192);
    if (n < rest.size() && rest[n - 1] >= 0xD800 && rest[n - 1] <= 0xDBFF) --n;
    DWORD put = 0;
    if (!::WriteConsoleW(console, rest.data(), static_cast<DWORD>(n), &put, nullptr) || put == 0)
      return false;
    rest.remove_prefix(put);
  }
  return true;
}

#endif

void write_stream(std::FILE* stream, std::string_view name, std::string_view text, bool flush) {
#ifdef _WIN32
  if (HANDLE console = console_of(stream)) {
    // Whatever the stream still holds goes first, then the text, whole.
    if (std::fflush(stream) == 0 && write_console(console, text)) return;
    std::string message = fmt::format("writing {}: {}", name, last_os_error());
    std::clearerr(stream);
    throw Error(std::move(message));
  }
#endif
  // One fwrite is one locked stdio operation: no other write of this process lands
  // inside the text (the MCP server's replies, a run-log line).
  // An empty text (a flush alone) may have no data pointer, which fwrite must not get.
  if ((text.empty() || std::fwrite(text.data(), 1, text.size(), stream) == text.size()) &&
      (!flush || std::fflush(stream) == 0))
    return;
  const bool closed = reader_gone();
  std::string message = fmt::format("writing {}: {}", name, last_os_error());
  std::clearerr(stream);
  if (closed) throw OutputClosed(std::move(message));
  throw Error(std::move(message));
}

#ifdef _WIN32

// Set once a line was read through the stream: what it buffered ahead is then only
// reachable through the stream, not through the handle.
bool stdin_stream_used = false;
// The rest of a line refused as too long is still to be passed over.
bool stdin_skipping = false;

}  // namespace

bool read_stdin_line(std::string& line, uint64_t max_bytes) {
  stdin_stream_used = true;
  line.clear();
  const std::istream::sentry ready(std::cin, /*noskipws=*/true);
  if (!ready) return false;
  // From the stream's buffer a character at a time: a line is kept only up to its
  // bound, and what follows an over-long one is passed over, never held.
  std::streambuf& in = *std::cin.rdbuf();
  for (int c = in.sbumpc(); c != std::char_traits<char>::eof(); c = in.sbumpc()) {
    if (c == '\n') {
      if (!stdin_skipping) return true;
      stdin_skipping = false;
      continue;
    }
    if (stdin_skipping) continue;
    if (line.size() >= max_bytes) {
      line.clear();
      stdin_skipping = true;
      throw_line_too_long(max_bytes);
    }
    line.push_back(static_cast<char>(c));
  }
  std::cin.setstate(line.empty() ? std::ios::eofbit | std::ios::failbit : std::ios::eofbit);
  if (std::ferror(stdin)) throw Error(fmt::format("reading standard input: {}", last_os_error()));
  stdin_skipping = false;
  return !line.empty();
}

bool stdin_input_waiting() {
  return false;  // the stream's buffer is out of sight: callers flush every time
}

std::string read_stdin_all(uint64_t max_bytes) {
  std::string out;
  if (stdin_stream_used) {
    char buf[65536];
    while (std::cin.read(buf, sizeof buf) || std::cin.gcount() > 0) {
      const size_t got = static_cast<size_t>(std::cin.gcount());
      if (out.size() + got > max_bytes) throw_too_large(max_bytes);
      out.append(buf, got);
    }
    return out;
  }
  return read_stdin_unbuffered({}, max_bytes);
}

#else

// Lines come from the descriptor through a buffer of our own rather than a stream,
// so whether a further line is already waiting can be told: it is either here or in
// the descriptor.
struct LineBuffer {
  std::string data;  // what was read and not handed out, from `at` on
  size_t at = 0;
  size_t scanned = 0;     // data[at, scanned) holds no line break
  bool ended = false;     // a read met the end of input, which no caller has seen yet
  bool skipping = false;  // the rest of a line refused as too long is still to come
};

LineBuffer& line_buffer() {
  static LineBuffer buffer;
  return buffer;
}

// Reads once from the descriptor onto what `b` holds, retrying on EINTR. The number
// of bytes read (0 at the end of input, which is then noted), or -1 with errno set.
ssize_t fill(LineBuffer& b) {
  constexpr size_t kPiece = 64 << 10;
  b.data.erase(0, b.at);
  b.scanned -= b.at;
  b.at = 0;
  const size_t held = b.data.size();
  b.data.resize(held + kPiece);
  ssize_t got = 0;
  do {
    got = ::read(STDIN_FILENO, b.data.data() + held, kPiece);
  } while (got < 0 && errno == EINTR);
  b.data.resize(held + (got > 0 ? static_cast<size_t>(got) : 0));
  if (got == 0) b.ended = true;
  return got;
}

// Whether a whole line is held; scans each byte once, however often it is asked.
bool holds_line(LineBuffer& b) {
  const size_t nl = b.data.find('\n', b.scanned);
  b.scanned = nl == std::string::npos ? b.data.size() : nl;
  return nl != std::string::npos;
}

// Drops what is held of a line refused as too long, through its line break once that
// is here.
void pass_over_refused(LineBuffer& b) {
  if (!b.skipping) return;
  b.skipping = !holds_line(b);
  b.at = b.scanned = b.skipping ? b.data.size() : b.scanned + 1;
}

}  // namespace

bool read_stdin_line(std::string& line, uint64_t max_bytes) {
  LineBuffer& b = line_buffer();
  line.clear();
  for (;;) {
    pass_over_refused(b);
    if (!b.skipping) {
      const bool whole = holds_line(b);
      const size_t size = b.scanned - b.at;
      if (size > max_bytes) {
        // Refused before its end comes: a line that never ends (/dev/zero) must not
        // be held until it does.
        b.skipping = !whole;
        b.at = b.scanned = whole ? b.scanned + 1 : b.data.size();
        throw_line_too_long(max_bytes);
      }
      if (whole) {
        line.assign(b.data, b.at, size);
        b.at = b.scanned = b.scanned + 1;
        return true;
      }
    }
    if (b.ended) {
      if (b.at == b.data.size()) {
        // The end of input is reported once: a terminal may give more after it.
        b = LineBuffer{};
        return false;
      }
      line.assign(b.data, b.at);  // the last line, without a line break
      b.at = b.scanned = b.data.size();
      return true;
    }
    if (fill(b) < 0) throw Error(fmt::format("reading standard input: {}", last_os_error()));
  }
}

bool stdin_input_waiting() {
  LineBuffer& b = line_buffer();
  pass_over_refused(b);
  if ((!b.skipping && holds_line(b)) || b.ended) return true;
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (::poll(&in, 1, 0) <= 0) return false;
  // Something is there, or the end of input: one read, which returns at once, tells
  // whether it completes a line. A failed read says no; the next read reports it.
  if (fill(b) < 0) return false;
  pass_over_refused(b);
  return (!b.skipping && holds_line(b)) || b.ended;
}

std::string read_stdin_all(uint64_t max_bytes) {
  LineBuffer& b = line_buffer();
  pass_over_refused(b);
  std::string held = b.data.substr(b.at);
  const bool ended = b.ended;
  b = LineBuffer{};
  if (held.size() > max_bytes) throw_too_large(max_bytes);
  if (ended) return held;
  return read_stdin_unbuffered(std::move(held), max_bytes);
}

#endif

#ifdef _WIN32

void report_closed_output() {}

bool is_standard_input(const std::filesystem::path& path) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (::GetConsoleMode(in, &mode))
    return ::CompareStringOrdinal(path.c_str(), -1, L"CONIN$", -1, TRUE) == CSTR_EQUAL;
  // A pipe has no name that a path could give; a file is compared by its identity.
  if (::GetFileType(in) != FILE_TYPE_DISK) return false;
  const Handle named(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  return named.ok() && ::GetFileInformationByHandle(in, &a) &&
         ::GetFileInformationByHandle(named.h, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

#else

void report_closed_output() {
  ::signal(SIGPIPE, SIG_IGN);
}

bool is_standard_input(const std::filesystem::path& path) {
  struct stat in {
  }, named{};
  return ::fstat(STDIN_FILENO, &in) == 0 && ::stat(path.c_str(), &named) == 0 &&
         in.st_dev == named.st_dev && in.st_ino == named.st_ino;
}

#endif

void write_stdout(std::string_view text) {
  write_stream(stdout, "standard output", text, true);
}

void write_stdout_held(std::string_view text) {
  write_stream(stdout, "standard output", text, false);
}

void flush_stdout() {
  write_stream(stdout, "standard output", {}, true);
}

void write_stderr(std::string_view text) {
  write_stream(stderr, "standard error", text, true);
}

#ifndef _WIN32

bool stderr_shows_colour() {
  return true;  // a terminal shows them; a pipe or a file hands them to its reader
}

#endif

#ifdef _WIN32

std::vector<std::string> utf8_args(int argc, wchar_t** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.push_back(narrow(argv[i]));
  return out;
}

bool stderr_shows_colour() {
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // A pipe or a file: the codes go to the reader, as on Linux.
  if (!::GetConsoleMode(err, &mode)) return true;
  // A console shows them only with virtual-terminal processing, which is often off;
  // one that refuses it would print them as text, so it gets none.
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
         ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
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

#endif

}  // namespace zentrivo::platform
