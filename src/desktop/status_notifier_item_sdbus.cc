#include "desktop/status_notifier_item_sdbus.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

#include "desktop/icon.h"

namespace desktop {
namespace {

constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";

struct fixed_text {
  const char* property;
  const char* value;
};
constexpr fixed_text fixed_texts[] = {
    {"Category", "ApplicationStatus"}, {"Id", "wrenfold"},        {"Title", "Wrenfold"},
    {"Status", "Active"},              {"IconName", "wrenfold"}, {"OverlayIconName", ""},
    {"AttentionIconName", ""},         {"AttentionMovieName", ""},
};

int get_fixed_text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                   sd_bus_error*) {
  for (const fixed_text& entry : fixed_texts) {
    if (std::strcmp(entry.property, property) == 0) return sd_bus_message_append(reply, "s", entry.value);
  }
  return -ENOENT;
}

int get_false(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 0);
}

// The icon at the sizes panels draw tray icons at, from 16 to 64 pixels, so that
// a panel at twice or three times the usual scale still finds a sharp one, one
// size after the other. Drawn once, when the item first goes on the bus, into
// storage of its own: answering a host later takes no memory of ours, and a
// shortage costs that one answer (sd-bus refuses to build it), never the service.
struct tray_pixmaps {
  std::array<std::uint8_t, tray_icon_bytes()> argb{};
  bool drawn = false;
};
tray_pixmaps pixmaps;

void draw_tray_pixmaps() {
  if (pixmaps.drawn) return;
  std::span<std::uint8_t> rest(pixmaps.argb);
  for (int size : tray_icon_sizes) {
    const std::size_t bytes = static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4;
    scale_icon_into(program_icon(), size, rest.first(bytes));
    rest = rest.subspan(bytes);
  }
  pixmaps.drawn = true;
}

// An array of (width, height, ARGB32 bytes): the program's icon, or nothing.
int append_pixmaps(sd_bus_message* reply, bool with_icon) {
  int result = sd_bus_message_open_container(reply, 'a', "(iiay)");
  if (result < 0 || !with_icon) return result < 0 ? result : sd_bus_message_close_container(reply);
  const std::uint8_t* image = pixmaps.argb.data();
  for (int size : tray_icon_sizes) {
    const std::size_t bytes = static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4;
    if ((result = sd_bus_message_open_container(reply, 'r', "iiay")) < 0 ||
        (result = sd_bus_message_append(reply, "ii", size, size)) < 0 ||
        (result = sd_bus_message_append_array(reply, 'y', image, bytes)) < 0 ||
        (result = sd_bus_message_close_container(reply)) < 0) {
      return result;
    }
    image += bytes;
  }
  return sd_bus_message_close_container(reply);
}

int get_icon_pixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return append_pixmaps(reply, true);
}

int get_no_pixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return append_pixmaps(reply, false);
}

// (icon name, icon pixmaps, title, description): the text is the title.
int get_tool_tip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* tooltip,
                 sd_bus_error*) {
  const auto& source = *static_cast<const tooltip_source*>(tooltip);
  const tooltip_string text = tooltip_text(source.user_id, source.answered_count);
  int result = 0;
  if ((result = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss")) < 0 ||
      (result = sd_bus_message_append(reply, "s", "wrenfold")) < 0 ||
      (result = append_pixmaps(reply, false)) < 0 ||
      (result = sd_bus_message_append(reply, "ss", text.c_str(), "")) < 0) {
    return result;
  }
  return sd_bus_message_close_container(reply);
}

// Clicks, menus and scrolling do nothing.
int ignore_call(sd_bus_message* call, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(call, "");
}

const sd_bus_vtable item_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", get_fixed_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", get_fixed_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", get_fixed_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_fixed_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", get_fixed_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", get_icon_pixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconName", "s", get_fixed_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", get_no_pixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", get_fixed_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", get_no_pixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", get_fixed_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    // Changes are announced with NewToolTip, as hosts expect, not PropertiesChanged.
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", get_tool_tip, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_PROPERTY("ItemIsMenu", "b", get_false, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    // Anyone may call them: otherwise sd-bus first asks the bus daemon who the
    // caller is, with a call that waits for the answer, and the thread with it.
    SD_BUS_METHOD("Activate", "ii", "", ignore_call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", ignore_call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", ignore_call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", ignore_call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

int add_status_notifier_item(sd_bus* bus, const tooltip_source& tooltip) {
  draw_tray_pixmaps();
  // sd-bus hands the getters a void*; they only read through it.
  return sd_bus_add_object_vtable(bus, nullptr, item_path, item_interface, item_vtable,
                                  const_cast<tooltip_source*>(&tooltip));
}

int announce_new_tooltip(sd_bus* bus) {
  return sd_bus_emit_signal(bus, item_path, item_interface, "NewToolTip", "");
}

}  // namespace desktop
