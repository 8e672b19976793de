// The desktop presence of the Windows program at the service's three moments: the
// hidden main window, the tray icon and its tooltip, and the window messages
// pumped while the service waits.
#include "desktop/desktop.h"

#include "desktop/main_window_win32.h"
#include "desktop/tooltip.h"
#include "desktop/tray_icon_win32.h"
#include "net/blocking_hook_win32.h"

namespace desktop {

// The tooltip is ANSI, in the same code page as the user ID: its bytes go as they
// are (ansi_tooltip_text), not through the UTF-8 repair of the Linux tray.
void start(std::string_view user_id) {
  HWND window = create_main_window(load_program_icon());
  // Without a notification area (none yet, or a shell without one) the service
  // runs on without its icon; it comes when a taskbar is created.
  tray_icon_add(window, load_small_program_icon(), ansi_tooltip_text(user_id, 0));
  net::set_blocking_hook(pump_one_message);
}

void refresh_tooltip(std::string_view user_id, std::int64_t answered_count) {
  tray_icon_modify(ansi_tooltip_text(user_id, answered_count));
}

// By now the main window is gone, or the process was asked to stop some other
// way: it is not touched here.
void stop() {
  tray_icon_delete();
  net::unhook_blocking_hook();
}

}  // namespace desktop
