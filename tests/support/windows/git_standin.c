/* git.exe for the Windows tests under wine: each call is handed to the Linux git,
 * which wine cannot start as a child process of a Windows program. wine's own
 * exports run it (__wine_unix_spawnvp) and turn paths both ways
 * (wine_get_unix_file_name, wine_get_dos_file_name): the arguments and the
 * environment's values that are Windows paths reach git as Unix paths, the working
 * directory and standard input are passed on, and git's output, its status and the
 * paths that rev-parse prints come back as a Windows git would give them. Only the
 * git variables and the few the Linux git reads from its surroundings are passed;
 * a variable the caller removed stays removed. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

typedef LONG(CDECL* spawnvp_fn)(char* const argv[], int wait);
typedef char*(CDECL* unix_name_fn)(LPCWSTR dos);
typedef WCHAR*(CDECL* dos_name_fn)(LPCSTR unix_name);

static spawnvp_fn spawnvp;
static unix_name_fn unix_name;
static dos_name_fn dos_name;

static void fail(const char* what) {
  DWORD n;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), what, (DWORD)strlen(what), &n, NULL);
  ExitProcess(127);
}

static char* utf8(const WCHAR* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, NULL, 0, NULL, NULL);
  char* s = malloc(n > 0 ? n : 1);
  if (!s || !WideCharToMultiByte(CP_UTF8, 0, w, -1, s, n, NULL, NULL)) fail("git.exe: bad text\n");
  return s;
}

static int is_windows_path(const WCHAR* s) {
  return (
      ((s[0] | 32) >= 'a' && (s[0] | 32) <= 'z' && s[1] == ':' && (s[2] == '\\' || s[2] == '/')) ||
      (s[0] == '\\' && s[1] == '\\'));
}

/* `s` as git is to read it: a Windows path (also after the '=' of "--opt=PATH" or
 * "key=PATH") as its Unix path, anything else as it is. */
static char* for_git(const WCHAR* s) {
  const WCHAR* eq = wcschr(s, L'=');
  const WCHAR* path = is_windows_path(s) ? s : eq && is_windows_path(eq + 1) ? eq + 1 : NULL;
  if (!path) return utf8(s);
  char* u = unix_name(path);
  if (!u) return utf8(s);
  size_t head = (size_t)(path - s);
  WCHAR* prefix = calloc(head + 1, sizeof(WCHAR));
  memcpy(prefix, s, head * sizeof(WCHAR));
  char* p = utf8(prefix);
  char* out = malloc(strlen(p) + strlen(u) + 1);
  strcpy(out, p);
  strcat(out, u);
  return out;
}

static int passed_on(const WCHAR* name, size_t len) {
  static const WCHAR* exact[] = {L"HOME", L"XDG_CONFIG_HOME", L"LANG", L"LC_ALL", L"TZ"};
  if (len > 4 && wcsncmp(name, L"GIT_", 4) == 0) return 1;
  for (size_t i = 0; i < sizeof exact / sizeof *exact; ++i)
    if (wcslen(exact[i]) == len && wcsncmp(name, exact[i], len) == 0) return 1;
  return 0;
}

static HANDLE create(const WCHAR* path, DWORD access, DWORD disposition) {
  return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                     disposition, FILE_ATTRIBUTE_NORMAL, NULL);
}

static void copy(HANDLE from, HANDLE to) {
  char buf[65536];
  DWORD got, put;
  while (ReadFile(from, buf, sizeof buf, &got, NULL) && got) WriteFile(to, buf, got, &put, NULL);
}

static char* slurp(const WCHAR* path, DWORD* size) {
  HANDLE h = create(path, GENERIC_READ, OPEN_EXISTING);
  *size = 0;
  if (h == INVALID_HANDLE_VALUE) return NULL;
  DWORD n = GetFileSize(h, NULL), got = 0;
  char* buf = malloc(n + 1);
  while (*size < n && ReadFile(h, buf + *size, n - *size, &got, NULL) && got) *size += got;
  buf[*size] = 0;
  CloseHandle(h);
  return buf;
}

/* rev-parse's absolute paths, one a line, as Windows paths. */
static void put_converted(const char* text, DWORD size, HANDLE to) {
  DWORD put;
  for (const char* line = text; line < text + size;) {
    const char* end = memchr(line, '\n', (size_t)(text + size - line));
    size_t len = end ? (size_t)(end - line) : (size_t)(text + size - line);
    WCHAR* dos = NULL;
    if (line[0] == '/') {
      char* unix_path = malloc(len + 1);
      memcpy(unix_path, line, len);
      unix_path[len] = 0;
      dos = dos_name(unix_path);
    }
    if (dos) {
      char* d = utf8(wcsncmp(dos, L"\\\\?\\", 4) == 0 ? dos + 4 : dos);
      WriteFile(to, d, (DWORD)strlen(d), &put, NULL);
    } else {
      WriteFile(to, line, (DWORD)len, &put, NULL);
    }
    if (end) WriteFile(to, "\n", 1, &put, NULL);
    line += len + 1;
  }
}

int wmain(int argc, WCHAR** argv) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll"), kernel32 = GetModuleHandleW(L"kernel32.dll");
  spawnvp = (spawnvp_fn)(void*)GetProcAddress(ntdll, "__wine_unix_spawnvp");
  unix_name = (unix_name_fn)(void*)GetProcAddress(kernel32, "wine_get_unix_file_name");
  dos_name = (dos_name_fn)(void*)GetProcAddress(kernel32, "wine_get_dos_file_name");
  if (!spawnvp || !unix_name || !dos_name) fail("git.exe: this stand-in runs under wine only\n");

  /* A scratch folder of this call's own for the streams and the status. */
  WCHAR scratch[MAX_PATH], file[MAX_PATH + 16], cwd[32768];
  DWORD tmp = GetTempPathW(MAX_PATH - 40, scratch);
  if (!tmp) fail("git.exe: no temporary folder\n");
  for (DWORD tick = GetTickCount();; ++tick) {
    swprintf(scratch + tmp, 40, L"zentrivo-git-%lu-%lu", GetCurrentProcessId(), tick);
    if (CreateDirectoryW(scratch, NULL)) break;
    if (GetLastError() != ERROR_ALREADY_EXISTS) fail("git.exe: cannot make its scratch folder\n");
  }
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD in_type = in ? GetFileType(in) : FILE_TYPE_UNKNOWN;
  swprintf(file, MAX_PATH + 16, L"%ls\\in", scratch);
  HANDLE saved = create(file, GENERIC_WRITE, CREATE_ALWAYS);
  /* A console or NUL gives no input; a pipe or a file is read to its end. */
  if (in_type == FILE_TYPE_PIPE || in_type == FILE_TYPE_DISK) copy(in, saved);
  CloseHandle(saved);
  GetCurrentDirectoryW(32768, cwd);

  /* env -i NAME=VALUE... sh -c SCRIPT sh DIR CWD git ARGS... */
  size_t n = 0, cap = (size_t)argc + 64;
  char** args = malloc(cap * sizeof *args);
  args[n++] = "/usr/bin/env";
  args[n++] = "-i";
  args[n++] = "PATH=/usr/local/bin:/usr/bin:/bin";
  WCHAR* env = GetEnvironmentStringsW();
  for (WCHAR* e = env; *e; e += wcslen(e) + 1) {
    const WCHAR* eq = wcschr(e + 1, L'=');
    if (!eq || !passed_on(e, (size_t)(eq - e))) continue;
    if (n + argc + 8 >= cap) args = realloc(args, (cap *= 2) * sizeof *args);
    args[n++] = for_git(e);
  }
  args[n++] = "/bin/sh";
  args[n++] = "-c";
  args[n++] =
      "d=$1; cd \"$2\" || exit 127; shift 2; \"$@\" <\"$d/in\" >\"$d/out\" 2>\"$d/err\"; "
      "echo $? >\"$d/status\"";
  args[n++] = "sh";
  if (!(args[n++] = unix_name(scratch)) || !(args[n++] = unix_name(cwd)))
    fail("git.exe: a folder has no Unix name\n");
  args[n++] = "/usr/bin/git";
  int rev_parse = 0;
  for (int i = 1; i < argc; ++i) {
    rev_parse |= wcscmp(argv[i], L"rev-parse") == 0;
    args[n++] = for_git(argv[i]);
  }
  args[n] = NULL;
  spawnvp(args, 1);

  DWORD size;
  swprintf(file, MAX_PATH + 16, L"%ls\\out", scratch);
  char* out = slurp(file, &size);
  if (out && rev_parse)
    put_converted(out, size, GetStdHandle(STD_OUTPUT_HANDLE));
  else if (out)
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out, size, &size, NULL);
  DeleteFileW(file);
  swprintf(file, MAX_PATH + 16, L"%ls\\err", scratch);
  char* err = slurp(file, &size);
  if (err) WriteFile(GetStdHandle(STD_ERROR_HANDLE), err, size, &size, NULL);
  DeleteFileW(file);
  swprintf(file, MAX_PATH + 16, L"%ls\\status", scratch);
  char* status = slurp(file, &size);
  DeleteFileW(file);
  swprintf(file, MAX_PATH + 16, L"%ls\\in", scratch);
  DeleteFileW(file);
  RemoveDirectoryW(scratch);
  if (!status) fail("git.exe: the Linux git did not run\n");
  return atoi(status);
}
