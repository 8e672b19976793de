// The desktop presence at the service's three moments: the tray icon and its
// tooltip, the stop control, and the status systemd shows.
#include "desktop/desktop.h"

#include "desktop/session_status_systemd.h"
#include "desktop/tooltip.h"
#include "desktop/tray_icon_sdbus.h"
#include "net/blocking_hook_posix.h"

namespace desktop {
namespace {

// Who reads the count, decided at start: the tray icon, which makes its tooltip
// when a host reads it, and the service manager. With neither, an answered
// query costs the desktop nothing at all.
bool tray_icon_shown = false;
bool service_manager_told = false;

}  // namespace

void start(std::string_view user_id) {
  // Without a session bus the service runs on, without an icon. With one, the
  // icon stays for the whole run, coming back to the bus whenever it can.
  tray_icon_shown = tray_icon_add(user_id);
  if (tray_icon_shown) net::set_blocking_hook(tray_icon_pump());
  service_manager_told = service_manager_listens();
  if (service_manager_told) report_ready(tooltip_text(user_id, 0).view());
}

void refresh_tooltip(std::string_view user_id, std::int64_t answered_count) {
  if (tray_icon_shown) tray_icon_modify(answered_count);
  if (service_manager_told) report_status(tooltip_text(user_id, answered_count).view());
}

void stop() {
  report_stopping();
  net::unhook_blocking_hook();
  tray_icon_delete();
}

}  // namespace desktop
