// The tray icon's object on the bus: a StatusNotifierItem that shows the
// program's icon and a tooltip, and whose clicks, menus and scrolling do nothing.
#pragma once

#include <systemd/sd-bus.h>

#include "desktop/tooltip.h"

namespace desktop {

// Serves the item at /StatusNotifierItem on the bus. Its tooltip's text is read
// from tooltip at each request: it must live as long as the bus.
int add_status_notifier_item(sd_bus* bus, const tooltip_string& tooltip);

// Tells hosts that the tooltip has changed, so that they read it again.
int announce_new_tooltip(sd_bus* bus);

}  // namespace desktop
