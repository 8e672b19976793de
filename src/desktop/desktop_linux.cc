// The desktop presence at the service's three moments: the tray icon and its
// tooltip, the stop control, and the status systemd shows.
#include "desktop/desktop.h"

#include <string>

#include "desktop/session_status_systemd.h"
#include "desktop/tooltip.h"
#include "desktop/tray_icon_sdbus.h"
#include "net/blocking_hook_posix.h"

namespace desktop {

void start(std::string_view user_id) {
  tooltip_string tooltip = tooltip_text(user_id, 0);
  // Without a session bus or a tray the service runs on, without an icon.
  if (tray_icon_add(tooltip)) net::set_blocking_hook(tray_icon_pump());
  report_ready(tooltip.view());
}

void refresh_tooltip(std::string_view user_id, std::int64_t answered_count) {
  tooltip_string tooltip = tooltip_text(user_id, answered_count);
  tray_icon_modify(tooltip);
  report_status(tooltip.view());
}

void stop() {
  report_stopping();
  net::unhook_blocking_hook();
  tray_icon_delete();
}

}  // namespace desktop
