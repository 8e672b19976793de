// The notification-area icon of the Windows program: one record kept from desktop
// start to desktop stop, in the shell's first form of it (the one every version
// of the shell takes), owned by the hidden main window.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include "desktop/tooltip.h"

namespace desktop {

// Adds the icon with its tooltip. False when the shell has no notification area
// to take it (none yet, or none at all, or a shell too busy to answer): the service
// runs on without the icon, and the next tooltip, or tray_icon_add_again when a
// taskbar is created, adds it once more.
bool tray_icon_add(HWND owner, HICON icon, const tooltip_string& tooltip);

// Shows a new tooltip (the tooltip's flag alone, so nothing else is sent again).
// When the icon is not there, because adding or the last change failed, the
// icon is added again with the new tooltip instead.
void tray_icon_modify(const tooltip_string& tooltip);

// Adds the icon once more, with the tooltip it shows now: the notification area
// forgets every icon when the taskbar is re-created (Explorer restarted).
void tray_icon_add_again();

// Removes the icon, with the same record that added it.
void tray_icon_delete();

// Every call to the shell goes through this: Shell_NotifyIconA, or nullptr to put
// it back. Lets tests play a shell that fails.
using notify_icon_call = BOOL(WINAPI*)(DWORD message, NOTIFYICONDATAA* record);
void set_notify_icon_call(notify_icon_call call);

}  // namespace desktop
