#include "platform/stop_control.h"

#include <windows.h>

#include "common/stop_request.h"
#include "platform/stop_control_win32.h"
#include "net/wait.h"

namespace platform {
namespace {

// When the console window itself is closed, the system ends the process as soon
// as this handler returns, and at the latest a few seconds later. Holding on for
// up to this long lets the loop remove the tray icon and return from main first,
// which ends the process, this thread included.
constexpr DWORD console_close_grace_ms = 4000;

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      request_stop();
      return TRUE;
    case CTRL_CLOSE_EVENT:
      request_stop();
      Sleep(console_close_grace_ms);
      return TRUE;
    default:
      // Logging off and shutting down reach a program with windows as window
      // messages (WM_ENDSESSION), not here.
      return FALSE;
  }
}

}  // namespace

void request_stop() {
  deliver_stop_request();
  net::cancel_blocking_call();
}

// The main window, made at desktop start, takes the rest: being closed or
// destroyed, and the session ending. A program started without a console has
// none to take Ctrl-C from, and the handler is then never called.
void install_stop_control() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace platform
