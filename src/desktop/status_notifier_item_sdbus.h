// The tray icon's object on the bus: a StatusNotifierItem that shows the
// program's icon and a tooltip, and whose clicks, menus and scrolling do nothing.
#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "desktop/tooltip.h"

namespace desktop {

// The sizes the item's IconPixmap carries the icon at: what panels draw tray
// icons at, up to three times the usual scale.
inline constexpr int tray_icon_sizes[] = {16, 22, 24, 32, 48, 64};

// The pixels of every size together: the bulk of the largest message the item
// sends, a reply with its icon (about 35 kB).
constexpr std::size_t tray_icon_bytes() {
  std::size_t total = 0;
  for (int size : tray_icon_sizes) total += static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4;
  return total;
}

// What the tooltip shows. Its text is made only when a host reads it: most
// answered queries are never looked at, and hosts read once per announcement.
struct tooltip_source {
  std::string user_id;
  std::int64_t answered_count = 0;
};

// Serves the item at /StatusNotifierItem on the bus. Its tooltip is made from
// tooltip at each request: it must live as long as the bus.
int add_status_notifier_item(sd_bus* bus, const tooltip_source& tooltip);

// Tells hosts that the tooltip has changed, so that they read it again.
int announce_new_tooltip(sd_bus* bus);

}  // namespace desktop
