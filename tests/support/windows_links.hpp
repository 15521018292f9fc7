// Test helper (Windows): links to directories, made as a user can make them. On
// Windows a junction, set with the file system's own control call. wine 8 makes no
// reparse point, but it shows a Unix symbolic link to a directory as one
// (FILE_ATTRIBUTE_REPARSE_POINT), so under wine such a link, made by the Unix `ln`,
// stands in where a test only reads the link; wine can neither read its target
// back nor remove it, so remove_directory_link removes it from the Unix side.
#pragma once
#ifdef _WIN32

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace zentrivo::test {

// Makes the directory `link` a junction to `target` (absolute; it need not exist).
// False when the system makes none (wine 8: the call is not supported).
inline bool make_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE h = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The mount-point layout: tag, data length, reserved, then the offsets and
  // lengths (in bytes) of the substitute and print names, then both names ending in NUL.
  const std::wstring substitute = L"\\??\\" + target.native(), print = target.native();
  const auto bytes = [](const std::wstring& s) { return static_cast<USHORT>(s.size() * 2); };
  std::vector<unsigned char> buf(16 + bytes(substitute) + 2 + bytes(print) + 2);
  const ULONG tag = IO_REPARSE_TAG_MOUNT_POINT;
  const USHORT fields[] = {
      static_cast<USHORT>(buf.size() - 8),        0,           0, bytes(substitute),
      static_cast<USHORT>(bytes(substitute) + 2), bytes(print)};
  std::memcpy(buf.data(), &tag, 4);
  std::memcpy(buf.data() + 4, fields, sizeof fields);
  std::memcpy(buf.data() + 16, substitute.c_str(), bytes(substitute) + 2);
  std::memcpy(buf.data() + 16 + bytes(substitute) + 2, print.c_str(), bytes(print) + 2);
  DWORD got = 0;
  const bool made = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(),
                                      static_cast<DWORD>(buf.size()), nullptr, 0, &got, nullptr);
  ::CloseHandle(h);
  if (!made) ::RemoveDirectoryW(link.c_str());
  return made;
}

// Under wine: runs a Unix program with `args`, each a Windows path turned into its
// Unix one; false when this is no wine.
inline bool run_unix(const char* program, const std::vector<std::filesystem::path>& paths,
                     std::vector<std::string> args = {}) {
  using Spawn = LONG(CDECL*)(char* const*, int);
  using UnixName = char*(CDECL*)(LPCWSTR);
  auto spawn = reinterpret_cast<Spawn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
  auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!spawn || !unix_name) return false;
  for (const auto& p : paths) {
    char* name = unix_name(p.c_str());
    if (!name) return false;
    args.emplace_back(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
  }
  std::vector<char*> argv{const_cast<char*>(program)};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  spawn(argv.data(), 1);
  return true;
}

enum class DirectoryLink { None, Junction, UnixLink };

// A link `link` to the directory `target`: a junction, or under wine a Unix link.
inline DirectoryLink make_directory_link(const std::filesystem::path& link,
                                         const std::filesystem::path& target) {
  if (make_junction(link, target)) return DirectoryLink::Junction;
  if (!run_unix("/bin/ln", {target, link}, {"-s"})) return DirectoryLink::None;
  const DWORD attrs = ::GetFileAttributesW(link.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
             ? DirectoryLink::UnixLink
             : DirectoryLink::None;
}

// Removes a link that make_directory_link made (a Unix one from the Unix side).
inline void remove_directory_link(const std::filesystem::path& link, DirectoryLink kind) {
  if (kind == DirectoryLink::Junction) ::RemoveDirectoryW(link.c_str());
  if (kind == DirectoryLink::UnixLink) run_unix("/bin/rm", {link});
}

}  // namespace zentrivo::test

#endif  // _WIN32
