/*
 * Shows the program's icon in the desktop's notification area as a StatusNotifierItem on the
 * session bus. tray_icon_add connects, serves the item from item_vtable, takes a name of its own
 * and asks the watcher to register it. A match on the watcher's NameOwnerChanged repeats that
 * registration whenever a watcher appears. Everything shares the one tray_icon state: get_tool_tip
 * reads its tooltip on each request, and tray_icon_modify replaces it. tray_icon_pump hands out
 * watch_bus, which says what to wait for, and serve_bus, which handles what arrived; any bus error
 * drops the icon for the rest of the run.
 */
#include "desktop/tray_icon.h"

#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "desktop/bus_address.h"
#include "desktop/icon.h"
#include "service/format.h"

namespace desktop {
namespace {

constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";
// Matches only the bus daemon's NameOwnerChanged for the watcher's name, so
// on_watcher_owner_changed sees no other owner changes.
constexpr const char* watcher_owner_rule =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'";

// The only blocking calls are made at start and at stop; a bus that does not
// answer within this long costs the icon, not the service.
constexpr std::uint64_t call_limit_us = 2'000'000;

// Flushes the queued outgoing messages before closing, so a last signal or name release still
// reaches the bus.
struct bus_closer {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using bus_handle = std::unique_ptr<sd_bus, bus_closer>;

// The icon for the whole run. Its bus owns every handler registered on it.
struct tray_icon_state {
  // Null whenever there is no icon: before tray_icon_add succeeds, after a bus error, and after
  // tray_icon_delete. Every user checks it first.
  bus_handle bus;
  std::string item_name;
  // An owned copy of the text get_tool_tip sends. It is set whether or not a bus exists, so it
  // always holds the latest text.
  std::string tooltip;
};
tray_icon_state tray_icon;

// ---- The item's properties and methods ----------------------------------------

struct fixed_text {
  const char* property;
  const char* value;
};
// Each string property the item answers with a constant. The empty names tell hosts there is no
// overlay icon, attention icon or movie.
constexpr fixed_text fixed_texts[] = {
    {"Category", "ApplicationStatus"}, {"Id", "wrenfold"},        {"Title", "Wrenfold"},
    {"Status", "Active"},              {"IconName", "wrenfold"}, {"OverlayIconName", ""},
    {"AttentionIconName", ""},         {"AttentionMovieName", ""},
};

int get_fixed_text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                   sd_bus_error*) {
  for (const fixed_text& entry : fixed_texts) {
    // Only the properties listed here are routed to this getter by item_vtable, so the -ENOENT
    // below is for names outside the table.
    if (std::strcmp(entry.property, property) == 0) return sd_bus_message_append(reply, "s", entry.value);
  }
  return -ENOENT;
}

int get_false(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 0);
}

// An array of (width, height, ARGB32 bytes): the program's icon, or nothing.
int append_pixmaps(sd_bus_message* reply, bool with_icon) {
  int result = sd_bus_message_open_container(reply, 'a', "(iiay)");
  // Without the icon, the reply is an empty array. The overlay pixmap, the attention pixmap and
  // the tooltip's pixmap are all sent this way.
  if (result < 0 || !with_icon) return result < 0 ? result : sd_bus_message_close_container(reply);
  const icon_pixels& icon = program_icon();
  // A single entry: the icon at its own size, 32 by 32 pixels, so 32 * 32 * 4 = 4096 bytes.
  if ((result = sd_bus_message_open_container(reply, 'r', "iiay")) < 0 ||
      (result = sd_bus_message_append(reply, "ii", icon_size, icon_size)) < 0 ||
      (result = sd_bus_message_append_array(reply, 'y', icon.argb.data(), icon.argb.size())) < 0 ||
      (result = sd_bus_message_close_container(reply)) < 0) {
    return result;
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
int get_tool_tip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  int result = 0;
  // Stops at the first negative result from sd-bus and returns it as the getter's error.
  if ((result = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss")) < 0 ||
      (result = sd_bus_message_append(reply, "s", "wrenfold")) < 0 ||
      (result = append_pixmaps(reply, false)) < 0 ||
      (result = sd_bus_message_append(reply, "ss", tray_icon.tooltip.c_str(), "")) < 0) {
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
    SD_BUS_METHOD("Activate", "ii", "", ignore_call, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", ignore_call, 0),
    SD_BUS_METHOD("ContextMenu", "ii", "", ignore_call, 0),
    SD_BUS_METHOD("Scroll", "is", "", ignore_call, 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// ---- Registration with the host --------------------------------------------

// Never waits: without a watcher the error reply is dropped, and the item is
// registered when one appears.
void register_with_watcher() {
  // With no callback, the reply or error is discarded. The watcher receives the item's bus name
  // and queries the item there.
  sd_bus_call_method_async(tray_icon.bus.get(), nullptr, watcher_name, watcher_path, watcher_interface,
                           "RegisterStatusNotifierItem", nullptr, nullptr, "s", tray_icon.item_name.c_str());
}

// A host that starts, or restarts, after us gets the item too.
int on_watcher_owner_changed(sd_bus_message* signal, void*, sd_bus_error*) {
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  // An empty new_owner means the watcher's name went away, so only a new owner gets a
  // registration. A signal that fails to parse is ignored.
  if (sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) >= 0 && new_owner[0] != '\0') {
    register_with_watcher();
  }
  return 0;
}

bus_handle connect_session_bus() {
  std::string address = session_bus_address();
  sd_bus* raw = nullptr;
  // An empty address means no session bus is known, so there is no icon.
  if (address.empty() || sd_bus_new(&raw) < 0) return nullptr;
  bus_handle bus(raw);
  // set_bus_client makes sd_bus_start greet the daemon. The timeout bounds every synchronous call,
  // such as the name request in tray_icon_add, to call_limit_us. On any failure, the handle closes
  // the half-made bus.
  if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
      sd_bus_set_method_call_timeout(raw, call_limit_us) < 0 || sd_bus_start(raw) < 0) {
    return nullptr;
  }
  return bus;
}

// ---- The pump -----------------------------------------------------------------

// The bus is gone (the session ended, the daemon died): the service goes on
// without the icon.
void drop_bus() {
  tray_icon.bus.reset();
}

// sd-bus gives its deadlines in microseconds of CLOCK_MONOTONIC.
int milliseconds_until_monotonic(std::uint64_t deadline_us) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t now_us =
      static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
  // Once the deadline has passed, the result is 0, so the wait returns at once and serve_bus
  // handles the timeout.
  if (deadline_us <= now_us) return 0;
  // Rounded up so the wait cannot end just short of the deadline with nothing due. For example,
  // 1500 us left gives 2 ms, not 1.
  std::uint64_t left_ms = (deadline_us - now_us + 999) / 1000;
  // A wait too long for an int becomes -1, the same as having no deadline.
  return left_ms > INT32_MAX ? -1 : static_cast<int>(left_ms);
}

net::blocking_hook::watch watch_bus() {
  sd_bus* bus = tray_icon.bus.get();
  if (bus == nullptr) return {};
  int descriptor = sd_bus_get_fd(bus);
  int events = sd_bus_get_events(bus);
  std::uint64_t deadline_us = UINT64_MAX;
  // A failure here leaves the connection unusable, so the icon is dropped and an empty watch is
  // returned.
  if (descriptor < 0 || events < 0 || sd_bus_get_timeout(bus, &deadline_us) < 0) {
    drop_bus();
    return {};
  }
  net::blocking_hook::watch watch;
  watch.descriptor = descriptor;
  watch.events = static_cast<short>(events);
  // sd_bus_get_timeout gives UINT64_MAX when nothing is due, and that becomes -1: wait without a
  // limit.
  watch.limit_ms = deadline_us == UINT64_MAX ? -1 : milliseconds_until_monotonic(deadline_us);
  return watch;
}

void serve_bus() {
  sd_bus* bus = tray_icon.bus.get();
  if (bus == nullptr) return;
  int result = 0;
  // sd_bus_process returns a positive value while it did work, so the loop runs until it returns
  // 0. Otherwise messages already read into sd-bus would wait, unseen by the descriptor.
  while ((result = sd_bus_process(bus, nullptr)) > 0) {
  }
  // A negative result means the connection is broken.
  if (result < 0) drop_bus();
}

}  // namespace

bool tray_icon_add(std::string_view tooltip) {
  // Stored first, so the text is current even if connecting fails.
  tray_icon.tooltip = tooltip;
  bus_handle bus = connect_session_bus();
  if (bus == nullptr) return false;
  char name[64];
  // The process ID keeps each running instance's name distinct. For example, process 4242 takes
  // org.kde.StatusNotifierItem-4242-1.
  std::string item_name(format_into(name, "org.kde.StatusNotifierItem-%d-1", static_cast<int>(getpid())));
  // The name request waits for the daemon's reply, bounded by call_limit_us, while the match is
  // added without waiting. On any failure the local handle closes the bus, and tray_icon keeps no
  // bus.
  if (sd_bus_add_object_vtable(bus.get(), nullptr, item_path, item_interface, item_vtable, nullptr) < 0 ||
      sd_bus_request_name(bus.get(), item_name.c_str(), 0) < 0 ||
      sd_bus_add_match_async(bus.get(), nullptr, watcher_owner_rule, on_watcher_owner_changed, nullptr, nullptr) < 0) {
    return false;
  }
  // Moved in before register_with_watcher, which sends through tray_icon.bus and
  // tray_icon.item_name.
  tray_icon.bus = std::move(bus);
  tray_icon.item_name = std::move(item_name);
  register_with_watcher();
  return true;
}

void tray_icon_modify(std::string_view tooltip) {
  tray_icon.tooltip = tooltip;
  // Without a bus only the text changes. Otherwise NewToolTip prompts hosts to read ToolTip again,
  // and get that text.
  if (tray_icon.bus == nullptr) return;
  sd_bus_emit_signal(tray_icon.bus.get(), item_path, item_interface, "NewToolTip", "");
}

void tray_icon_delete() {
  if (tray_icon.bus == nullptr) return;
  // Released explicitly, so that hosts see the item go before the process ends.
  sd_bus_release_name(tray_icon.bus.get(), tray_icon.item_name.c_str());
  tray_icon.bus.reset();  // flushes what is still queued, then closes
}

net::blocking_hook tray_icon_pump() {
  // watch_bus names the descriptor, events and time limit to wait on; serve_bus handles whatever
  // then arrived.
  return net::blocking_hook{watch_bus, serve_bus};
}

}  // namespace desktop
