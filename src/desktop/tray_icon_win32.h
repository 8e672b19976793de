// The notification-area icon of the Windows program: one record kept from desktop
// start to desktop stop, in the shell's first form of it (the one every version
// of the shell takes), owned by the hidden main window.
#pragma once

#include <windows.h>

#include "desktop/tooltip.h"

namespace desktop {

// Adds the icon with its tooltip. False when the shell has no notification area
// to take it (none yet, or none at all): the service runs on without the icon,
// and tray_icon_add_again brings it once one appears.
bool tray_icon_add(HWND owner, HICON icon, const tooltip_string& tooltip);

// Shows a new tooltip (the tooltip's flag alone, so nothing else is sent again).
void tray_icon_modify(const tooltip_string& tooltip);

// Adds the icon once more, with the tooltip it shows now: the notification area
// forgets every icon when the taskbar is re-created (Explorer restarted).
void tray_icon_add_again();

// Removes the icon, with the same record that added it.
void tray_icon_delete();

}  // namespace desktop
