// Files on Windows: a reparse point (a symbolic link or a junction) at the end of a
// path is refused where POSIX refuses a link, and paths cross the API as UTF-16, one
// too long for the plain form in the long form (api_path).
#ifdef _WIN32

#include "platform/files.hpp"

#include <fmt/format.h>
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "core/error.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/utf16.hpp"
#include "platform/win32.hpp"

namespace zentrivo::platform {

namespace fs = std::filesystem;

namespace {

void write_all(HANDLE h, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(h, data.data(), chunk, &put, nullptr))
      throw Error(fmt::format("writing {}", display_path(path)), {last_os_error()});
    data.remove_prefix(put);
  }
}

const char* kLinkRefused = "refusing to follow a symbolic link or junction";

// The device that `path` names as the API reads it ("CON" for "CON" or "con.txt",
// "NUL" for "\\.\NUL"), or empty when it names a place on a disk.
std::wstring device_name(const fs::path& path) {
  wchar_t full[MAX_PATH];
  const DWORD n = ::GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  const std::wstring_view f(full, n < MAX_PATH ? n : 0);
  return f.starts_with(LR"(\\.\)") ? std::wstring(f.substr(4)) : std::wstring();
}

// The plain form of a path reaches MAX_PATH (260) characters, a directory to be
// made 248 (room for an 8.3 name); the long form (\\?\) reaches 32,767.
constexpr size_t kPlainPathLimit = 248;

// `path` as the API is to be given it. One short enough for the plain form stays as it
// is. A longer one is made absolute as the API makes a plain path (GetFullPathNameW:
// the current directory joined, "." and ".." resolved, "/" read as "\"), then given
// in the long form, which the API takes past MAX_PATH and reads no further: the place
// the plain form would name if it had no limit. The API's own forms (\\?\, \\.\)
// stay as they are.
std::wstring api_path(const fs::path& path) {
  const std::wstring& p = path.native();
  if (p.size() < kPlainPathLimit || p.starts_with(LR"(\\?\)") || p.starts_with(LR"(\\.\)"))
    return p;
  std::wstring full(p.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(p.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return p;  // the call it is given to fails then, with the reason
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);  // the size asked for, the terminating NUL included
  }
  if (full.starts_with(LR"(\\?\)") || full.starts_with(LR"(\\.\)")) return full;
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

}  // namespace

void write_new_file_exclusive(const fs::path& path, std::string_view data) {
  // CREATE_NEW fails on anything already there, a link (even a dangling one) included.
  Handle h(::CreateFileW(api_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok()) throw Error(fmt::format("creating {}", display_path(path)), {last_os_error()});
  try {
    write_all(h.h, data, path);
    h.reset();
  } catch (...) {
    h.reset();
    ::DeleteFileW(api_path(path).c_str());
    throw;
  }
}

PathInfo inspect_path(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!::GetFileAttributesExW(api_path(path).c_str(), GetFileExInfoStandard, &a)) {
    const DWORD err = ::GetLastError();
    // A device has no attributes, and CON cannot even be opened by a process without
    // a console: it is told by its name, and what else can be opened counts too.
    if (!device_name(path).empty()) return {PathInfo::Other, 0};
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME)
      return {};
    Handle h(::CreateFileW(api_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr));
    return h.ok() ? PathInfo{PathInfo::Other, 0} : PathInfo{};
  }
  if (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return {PathInfo::Other, 0};
  if (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {PathInfo::Directory, 0};
  // No permission bits on Windows: the read-only attribute is the one that exists.
  return {PathInfo::Regular, (a.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444u : 0666u};
}

namespace {

// What a failure to open `path` means to callers comparing with std::errc.
std::error_code open_failure(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_CANT_RESOLVE_FILENAME:
      return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    default:
      return {static_cast<int>(code), std::system_category()};
  }
}

// The name of the object behind `h` when it is a place on a drive (\??\C:\...),
// as wine gives it, without the \??\ prefix. wine's GetFinalPathNameByHandleW reads
// that name into a buffer of MAX_PATH characters and answers nothing for a longer
// one. On Windows the name is a device's (\Device\HarddiskVolume2\...), which names
// no drive: none then, so nothing is ever taken there for what the final path is.
std::optional<std::wstring> drive_object_name(HANDLE h) {
  using QueryObject = decltype(&::NtQueryObject);
  static const auto query = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  if (!query) return std::nullopt;
  // The longest name there is (32,767 characters) fits.
  std::vector<unsigned char> buf(sizeof(OBJECT_NAME_INFORMATION) + 65536 * sizeof(wchar_t));
  ULONG got = 0;
  if (query(h, ObjectNameInformation, buf.data(), static_cast<ULONG>(buf.size()), &got) != 0)
    return std::nullopt;
  UNICODE_STRING name;
  std::memcpy(&name, buf.data() + offsetof(OBJECT_NAME_INFORMATION, Name), sizeof name);
  const std::wstring_view w(name.Buffer, name.Length / sizeof(wchar_t));
  const bool drive = w.size() >= 7 && w.starts_with(LR"(\??\)") && w[5] == L':' && w[6] == L'\\' &&
                     ((w[4] | 0x20) >= L'a' && (w[4] | 0x20) <= L'z');
  if (!drive) return std::nullopt;
  return std::wstring(w.substr(4));
}

// The path an open handle names, as the system spells it, without the \\?\ prefix.
std::optional<fs::path> final_path(HANDLE h) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      const DWORD code = ::GetLastError();
      if (auto object = drive_object_name(h)) return fs::path(std::move(*object));
      ::SetLastError(code);
      return std::nullopt;
    }
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    name.resize(n);  // the size asked for, the terminating NUL included
  }
  std::wstring_view w = name;
  if (w.starts_with(LR"(\\?\UNC\)")) return fs::path(L"\\\\" + std::wstring(w.substr(8)));
  if (w.starts_with(LR"(\\?\)")) return fs::path(w.substr(4));
  return fs::path(w);
}

}  // namespace

fs::path real_path(const fs::path& path, std::error_code& error) {
  error.clear();
  // No access asked for: only the name is read, and a directory opens too.
  Handle h(::CreateFileW(api_path(path).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.ok()) {
    error = open_failure(::GetLastError());
    return {};
  }
  if (auto name = final_path(h.h)) return *name;
  error = open_failure(::GetLastError());
  return {};
}

WriteTarget resolve_write_target(const fs::path& path) {
  const PathInfo here = inspect_path(path);
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (here.kind != PathInfo::Other ||
      !::GetFileAttributesExW(api_path(path).c_str(), GetFileExInfoStandard, &a) ||
      !(a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return {path, here};
  // A link: where the system's own reading of the chain ends. One that leads nowhere
  // stays Other and is refused when written.
  Handle h(::CreateFileW(api_path(path).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.ok()) return {path, here};
  const auto resolved = final_path(h.h);
  if (!resolved) return {path, here};
  return {*resolved, inspect_path(*resolved)};
}

bool create_private_directory(const fs::path& path) {
  // The user this process runs as: the one entry of the directory's access list.
  HANDLE token_handle = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token_handle))
    throw Error(last_os_error());
  const Handle token(token_handle);
  DWORD size = 0;
  ::GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !::GetTokenInformation(token.h, TokenUser, user.data(), size, &size))
    throw Error(last_os_error());
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  const DWORD acl_size =
      sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(sid);
  std::vector<unsigned char> acl_bytes(acl_size);
  auto* acl = reinterpret_cast<ACL*>(acl_bytes.data());
  SECURITY_DESCRIPTOR sd;
  // Protected: the temporary directory's inheritable entries (other users' read
  // access included) do not flow in.
  if (!::InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !::AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                               FILE_ALL_ACCESS, sid) ||
      !::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
      !::SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    throw Error(last_os_error());
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
  if (::CreateDirectoryW(api_path(path).c_str(), &sa)) return true;
  if (::GetLastError() == ERROR_ALREADY_EXISTS) return false;
  throw Error(last_os_error());
}

std::optional<DirectoryId> own_directory_id(const fs::path& path) {
  // Only this user can enter a directory made by create_private_directory, so the
  // identity alone tells it from anything put in its place.
  Handle h(::CreateFileW(api_path(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!h.ok() || !::GetFileInformationByHandle(h.h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  return DirectoryId{info.dwVolumeSerialNumber,
                     (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

void write_into_existing(const fs::path& path, std::string_view data) {
  Handle h(::CreateFileW(api_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok()) {
    const DWORD code = ::GetLastError();
    const std::wstring device = device_name(path);
    // What the system says of a console device in a process that has none (one
    // started detached) names no reason a user would recognise.
    const bool console =
        ::CompareStringOrdinal(device.c_str(), -1, L"CON", -1, TRUE) == CSTR_EQUAL ||
        ::CompareStringOrdinal(device.c_str(), -1, L"CONOUT$", -1, TRUE) == CSTR_EQUAL;
    throw Error(fmt::format("writing {}", display_path(path)),
                {console && code == ERROR_INVALID_HANDLE ? "this process has no console to write to"
                                                         : os_message(code)});
  }
  // A file is emptied first; a device or a pipe just takes the bytes.
  if (::GetFileType(h.h) == FILE_TYPE_DISK && !::SetEndOfFile(h.h))
    throw Error(fmt::format("writing {}", display_path(path)), {last_os_error()});
  write_all(h.h, data, path);
}

// The pending file is marked for deletion while it is open, so the system removes
// it whatever ends the process (Ctrl+C, TerminateProcess, a crash); the mark is
// lifted just before the rename. No signal handler is needed for that.
PendingFile::PendingFile(fs::path path, uint32_t /*mode*/) : path_(std::move(path)) {
  Handle h(::CreateFileW(api_path(path_).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok()) throw Error(fmt::format("creating {}", display_path(path_)), {last_os_error()});
  FILE_DISPOSITION_INFO del{TRUE};
  ::SetFileInformationByHandle(h.h, FileDispositionInfo, &del, sizeof del);
  handle_ = h.h;
  h.h = INVALID_HANDLE_VALUE;
}

PendingFile::~PendingFile() {
  if (handle_) {
    FILE_DISPOSITION_INFO del{TRUE};
    if (!done_) ::SetFileInformationByHandle(handle_, FileDispositionInfo, &del, sizeof del);
    ::CloseHandle(handle_);
  }
  if (!done_) ::DeleteFileW(api_path(path_).c_str());
}

void PendingFile::write(std::string_view data) {
  write_all(handle_, data, path_);
}

void PendingFile::set_mode(uint32_t /*mode*/) {
  // Windows files carry no POSIX permission bits; the file keeps its inherited ACL.
}

void PendingFile::rename_onto(const fs::path& target) {
  FILE_DISPOSITION_INFO keep{FALSE};
  ::SetFileInformationByHandle(handle_, FileDispositionInfo, &keep, sizeof keep);
  ::CloseHandle(handle_);
  handle_ = nullptr;
  if (!::MoveFileExW(api_path(path_).c_str(), api_path(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    auto err = last_os_error();
    ::DeleteFileW(api_path(path_).c_str());
    done_ = true;
    throw Error(fmt::format("renaming {} onto {}", display_path(path_), display_path(target)),
                {err});
  }
  done_ = true;
}

void append_file(const fs::path& path, std::string_view data, std::chrono::milliseconds /*limit*/) {
  // Append access alone: every write lands at the end, as `>>` makes it; links followed.
  // Opening a named pipe never waits (no free instance is ERROR_PIPE_BUSY at once).
  Handle h(::CreateFileW(api_path(path).c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok()) throw Error(fmt::format("opening {}", display_path(path)), {last_os_error()});
  // A synchronous write into a pipe waits for as long as its reader does not read:
  // refused, never waited on.
  if (::GetFileType(h.h) == FILE_TYPE_PIPE) {
    throw Error(fmt::format("opening {}", display_path(path)),
                {"a pipe is not written: its reader could hold the program without end"});
  }
  write_all(h.h, data, path);
}

bool remove_file(const fs::path& path) {
  if (::DeleteFileW(api_path(path).c_str())) return true;
  DWORD err = ::GetLastError();
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
  throw Error(os_message(err));
}

namespace {

// Opens `path` for reading into `h` when it is a regular file (a final reparse point
// refused unless `follow_links`), with its size; the reason why not otherwise.
FileRead open_regular(const fs::path& path, bool follow_links, Handle& h, uint64_t& size) {
  FileRead res;
  // Backup semantics, so a directory opens and is reported as one.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  h = Handle(::CreateFileW(api_path(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, flags, nullptr));
  if (!h.ok()) {
    res.error = last_os_error();
    return res;
  }
  if (::GetFileType(h.h) != FILE_TYPE_DISK) {
    res.status = FileRead::NotRegular;
    res.error = "not a regular file";
    return res;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.h, &info)) {
    res.error = last_os_error();
    return res;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    res.error = kLinkRefused;
    return res;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    res.status = FileRead::NotRegular;
    res.error = "is a directory";
    return res;
  }
  size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  res.status = FileRead::Ok;
  return res;
}

}  // namespace

FileRead read_regular_file(const fs::path& path, std::string& out, uint64_t max_bytes,
                           bool follow_links) {
  out.clear();
  Handle h;
  uint64_t size = 0;
  FileRead res = open_regular(path, follow_links, h, size);
  if (res.status != FileRead::Ok) return res;
  res.status = FileRead::Failed;
  if (size > max_bytes) {
    res.status = FileRead::TooLarge;
    return res;
  }
  out.resize(static_cast<size_t>(size) + 1);
  size_t have = 0;
  for (;;) {
    if (have == out.size()) out.resize(out.size() * 2);
    DWORD room = static_cast<DWORD>(std::min<size_t>(out.size() - have, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(h.h, out.data() + have, room, &got, nullptr)) {
      res.error = last_os_error();
      out.clear();
      return res;
    }
    if (got == 0) break;
    have += got;
    if (have > max_bytes) {
      res.status = FileRead::TooLarge;
      out.clear();
      return res;
    }
  }
  out.resize(have);
  res.status = FileRead::Ok;
  return res;
}

FileRead read_regular_file_pieces(const fs::path& path,
                                  const std::function<bool(std::string_view)>& take,
                                  bool follow_links) {
  Handle h;
  uint64_t size = 0;
  FileRead res = open_regular(path, follow_links, h, size);
  if (res.status != FileRead::Ok) return res;
  std::unique_ptr<char[]> piece(new char[kPieceBytes]);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h.h, piece.get(), static_cast<DWORD>(kPieceBytes), &got, nullptr))
      return {FileRead::Failed, last_os_error()};
    if (got == 0 || !take({piece.get(), got})) return res;
  }
}

FileRead read_regular_file(const fs::path& dir, std::string_view name, ReadBuffer& out,
                           uint64_t max_bytes) {
  thread_local std::string data;
  FileRead res = read_regular_file(entry_path(dir, name), data, max_bytes);
  std::memcpy(out.reserve(data.size()), data.data(), data.size());
  out.resize(data.size());
  return res;
}

FileRead read_stream(const fs::path& path, std::string& out, uint64_t max_bytes) {
  out.clear();
  // Links followed; backup semantics, so a directory opens and is reported as one.
  Handle h(::CreateFileW(api_path(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.ok()) return {FileRead::Failed, last_os_error()};
  uint64_t size = 0;
  if (::GetFileType(h.h) == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.h, &info)) return {FileRead::Failed, last_os_error()};
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      return {FileRead::NotRegular, "is a directory"};
    size = ((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow) + 1;
  }
  // One byte past the limit tells a stream that goes on from one that ends there.
  const uint64_t stop = max_bytes < UINT64_MAX ? max_bytes + 1 : max_bytes;
  const uint64_t first = std::max<uint64_t>(size, 64 << 10);
  size_t have = 0;
  for (;;) {
    if (have == stop) break;
    if (have == out.size())
      out.resize(static_cast<size_t>(std::min(stop, std::max<uint64_t>(first, 2 * have))));
    const DWORD room = static_cast<DWORD>(std::min<size_t>(out.size() - have, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(h.h, out.data() + have, room, &got, nullptr)) {
      // A pipe whose writer is done reports ERROR_BROKEN_PIPE: its end, like any other.
      if (::GetLastError() == ERROR_BROKEN_PIPE) break;
      out.clear();
      return {FileRead::Failed, last_os_error()};
    }
    if (got == 0) break;
    have += got;
  }
  if (have > max_bytes) {
    out.resize(static_cast<size_t>(max_bytes));
    return {FileRead::TooLarge, {}};
  }
  out.resize(have);
  return {FileRead::Ok, {}};
}

namespace {

struct Find {
  HANDLE h;
  ~Find() {
    if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
  }
};

// Calls `take` with the name and attributes of each entry of `dir` ("." and ".."
// left out), as the listing itself records them: a link's own, never its target's.
// The OS error code when `dir` cannot be opened (`opening`) or reading it fails
// midway, else 0.
template <class Take>
DWORD each_entry(const std::wstring& dir, bool& opening, Take&& take) {
  WIN32_FIND_DATAW d;
  const std::wstring pattern = dir + (dir.ends_with(L'\\') || dir.ends_with(L'/') ? L"*" : L"\\*");
  Find find{::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr,
                               FIND_FIRST_EX_LARGE_FETCH)};
  opening = find.h == INVALID_HANDLE_VALUE;
  if (opening) {
    const DWORD code = ::GetLastError();
    return code == ERROR_FILE_NOT_FOUND ? 0 : code;  // a drive's root with nothing in it
  }
  do {
    const std::wstring_view name = d.cFileName;
    if (name != L"." && name != L"..") take(name, d.dwFileAttributes);
  } while (::FindNextFileW(find.h, &d));
  const DWORD code = ::GetLastError();
  return code == ERROR_NO_MORE_FILES ? 0 : code;
}

}  // namespace

std::vector<DirEntry> list_directory(const fs::path& dir, std::optional<ListingFailure>& failure) {
  failure.reset();
  std::vector<DirEntry> out;
  bool opening = false;
  const DWORD code = each_entry(api_path(dir), opening, [&](std::wstring_view name, DWORD attrs) {
    // A reparse point (a symbolic link, a junction) is a link, whatever it leads to.
    out.push_back({attrs & FILE_ATTRIBUTE_REPARSE_POINT ? DirEntry::Symlink
                   : attrs & FILE_ATTRIBUTE_DIRECTORY   ? DirEntry::Directory
                                                        : DirEntry::File,
                   narrow(name)});
  });
  if (code) failure = ListingFailure{opening, os_message(code)};
  return out;
}

fs::path entry_path(const fs::path& dir, std::string_view name) {
  return dir / widen(name);
}

namespace {

// The reparse data of a symbolic link or a junction, as the file system keeps it
// (REPARSE_DATA_BUFFER of the driver kit, which mingw's headers lack): the names'
// offsets and lengths in bytes, counted from the start of the path buffer.
struct ReparseNames {
  ULONG tag;
  USHORT data_length, reserved;
  USHORT substitute_offset, substitute_length, print_offset, print_length;
};

}  // namespace

std::optional<fs::path> read_link(const fs::path& path) {
  Handle h(::CreateFileW(api_path(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
  std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!h.ok() ||
      !::DeviceIoControl(h.h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                         static_cast<DWORD>(data.size()), &got, nullptr) ||
      got < sizeof(ReparseNames))
    return std::nullopt;
  ReparseNames r;
  std::memcpy(&r, data.data(), sizeof r);
  // A symbolic link's names follow a flags word, a junction's follow the offsets.
  size_t names;
  if (r.tag == IO_REPARSE_TAG_SYMLINK) {
    names = sizeof r + sizeof(ULONG);
  } else if (r.tag == IO_REPARSE_TAG_MOUNT_POINT) {
    names = sizeof r;
  } else {
    return std::nullopt;
  }
  auto name = [&](USHORT offset, USHORT length) -> std::optional<std::wstring> {
    if (length == 0 || names + offset + length > got) return std::nullopt;
    std::wstring w(length / sizeof(wchar_t), L'\0');
    std::memcpy(w.data(), data.data() + names + offset, w.size() * sizeof(wchar_t));
    return w;
  };
  // The name as it was given; the system's own form (\??\C:\...) when none was kept.
  if (auto shown = name(r.print_offset, r.print_length)) return fs::path(*shown);
  auto target = name(r.substitute_offset, r.substitute_length);
  if (!target) return std::nullopt;
  if (target->starts_with(LR"(\??\)")) target->erase(0, 4);
  return fs::path(*target);
}

namespace {

// `path` in the API's long form (\\?\), so that a deep tree is not cut at MAX_PATH
// and a name such as "aux.c" is a file, not a device.
std::wstring long_form(const fs::path& path) {
  std::error_code ec;
  std::wstring p = fs::absolute(path, ec).native();
  if (ec) p = path.native();
  std::replace(p.begin(), p.end(), L'/', L'\\');
  if (p.starts_with(LR"(\\?\)") || p.starts_with(LR"(\\.\)")) return p;
  if (p.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + p.substr(2);
  return LR"(\\?\)" + p;
}

struct Stayed {
  std::wstring path;
  DWORD code;
};

// Removes the one entry at `path`: a file, a link (never what it leads to) or an
// empty directory, its read-only attribute cleared first. The OS error code, or 0.
DWORD remove_entry(const std::wstring& path) {
  Handle h(::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
  if (!h.ok()) {
    const DWORD code = ::GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? 0 : code;
  }
  // Git writes its pack files read-only, and the system refuses to delete those.
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(h.h, FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    const DWORD attrs = basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
    basic = {};  // times of 0 are left as they are
    basic.FileAttributes = attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(h.h, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO del{TRUE};
  return ::SetFileInformationByHandle(h.h, FileDispositionInfo, &del, sizeof del)
             ? 0
             : ::GetLastError();
}

// Removes the tree at `path` (long form), whose own attributes are `attrs`: a
// directory's entries first, each read from the listing, a link never entered.
void remove_below(const std::wstring& path, DWORD attrs, std::optional<Stayed>& first) {
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Listed whole before anything goes: no listing has to hold while it shrinks.
    std::vector<std::pair<std::wstring, DWORD>> entries;
    bool opening = false;
    const DWORD code = each_entry(path, opening, [&](std::wstring_view name, DWORD a) {
      entries.emplace_back(path + L"\\" + std::wstring(name), a);
    });
    if (code && !first) first = Stayed{path, code};
    for (const auto& [entry, a] : entries) remove_below(entry, a, first);
  }
  if (const DWORD code = remove_entry(path); code && !first) first = Stayed{path, code};
}

}  // namespace

void remove_tree(const fs::path& path) {
  const std::wstring top = long_form(path);
  // The attributes of what stands there, a link's own when it is one.
  const DWORD attrs = ::GetFileAttributesW(top.c_str());
  std::optional<Stayed> first;
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    remove_below(top, attrs, first);
  } else if (const DWORD code = ::GetLastError();
             code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
    first = Stayed{top, code};
  }
  if (first)
    throw Error(fmt::format("removing {}", display_path(path)),
                {fmt::format("{}: {}", display_path(first->path), os_message(first->code))});
}

}  // namespace zentrivo::platform

#endif  // _WIN32
