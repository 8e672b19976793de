// The tray icon: a StatusNotifierItem on the session bus, which is what Linux
// desktops show in their notification area (KDE Plasma, Xfce, GNOME with the
// AppIndicator extension, and others). The icon lives from tray_icon_add to
// tray_icon_delete; its bus traffic is served only inside the service's waits,
// through the blocking hook, on the service's one thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "net/blocking_hook_posix.h"

namespace desktop {

// Puts the icon on the session bus with its tooltip (the user ID and a count
// of 0) and registers it with the
// tray host, without waiting for either; once a host appears or restarts, it
// registers again. False, and the service runs without an icon, when there is
// no session bus to be had. A bus that later fails the icon (it dies, hangs, or
// falls too far behind in reading) loses it, and it tries again 30 s later.
bool tray_icon_add(std::string_view user_id);

// Shows the new count in the tooltip. Never blocks: hosts are told once the bus
// has read what came before, and only of the latest count. The text is made
// when a host reads it.
void tray_icon_modify(std::int64_t answered_count);

// Takes the icon off the bus and waits until the bus has seen it go, or about
// 2 seconds at most: a hung bus costs the icon's clean exit, not the stop.
void tray_icon_delete();

// What every wait must serve while the icon is on the bus.
net::blocking_hook tray_icon_pump();

}  // namespace desktop
