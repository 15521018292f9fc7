// The stop trigger on Windows: a console control handler, which the system runs on
// a thread of its own. It ends the children, removes what is covered and lets the
// system's own handler end the process as Ctrl+C would have. A process started with
// Ctrl+C ignored is not called for it, so ignored stays ignored there too.
#ifdef _WIN32

#include <windows.h>

#include <mutex>

#include "platform/interrupt.hpp"

namespace zentrivo::platform::interrupt::detail {

namespace {

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  run_stop();
  return FALSE;
}

}  // namespace

void install_trigger() {
  static std::once_flag once;
  std::call_once(once, [] { ::SetConsoleCtrlHandler(on_console_event, TRUE); });
}

}  // namespace zentrivo::platform::interrupt::detail

#endif  // _WIN32
