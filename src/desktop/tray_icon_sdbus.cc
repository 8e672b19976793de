#include "desktop/tray_icon_sdbus.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/deadline.h"
#include "common/format.h"
#include "desktop/bus_address_sdbus.h"
#include "desktop/status_notifier_item_sdbus.h"

namespace desktop {
namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_owner_rule =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'";

// Nothing here waits for a reply. A call of ours (Hello, the item's name, the
// match) that is not answered within this long fails, and the connection with it.
constexpr std::uint64_t call_limit_us = 2'000'000;

// What may wait for the bus to read it: about 2.5 MB, counted in messages of the
// largest kind we send, a reply with the icon's pixels at every size. A bus that
// takes our messages slower than its peers make us write them (a host that asks
// for the icon and never reads the answers, a daemon that hangs) would otherwise
// have the service hold them without limit. Flow control (below) keeps the
// queue far under it; should it still be passed, the connection is dropped
// without a flush and made again reconnect_delay later: the icon leaves the
// tray for that long, and the ident service never notices. (The socket buffer
// the kernel keeps for the connection comes before this queue, and is bounded by
// the kernel.)
constexpr std::uint64_t queued_bytes_limit = 2'500'000;
constexpr std::uint64_t queued_message_limit = queued_bytes_limit / (tray_icon_bytes() + 1024);

// What is read and waits to be handled: the one message in hand. sd-bus reads
// ahead only while it waits for a reply (sd_bus_call), which nothing here does;
// should it ever come to more, the bus is failing the icon, as past the write
// limit.
constexpr std::uint64_t queued_read_limit = 1;

// Flow control: while this many messages wait to be written, nothing new is
// taken off the bus. A host that asks for the icon hundreds of times at once
// (35 kB a reply) and reads the answers then waits for them in the daemon, and
// its calls are taken again as the queue drains, instead of filling the queue
// past its limit and costing the icon its connection.
constexpr std::uint64_t reading_pause_messages = queued_message_limit / 4;

// A bus that takes none of our waiting messages for this long while reading is
// paused is not reading us at all (it hung, or a peer leaves its answers
// unread and the daemon stopped taking ours): the connection is dropped, as
// past the limit, and made again later.
constexpr auto write_stall_limit = std::chrono::seconds(5);

// How long the icon stays off a bus that failed it (too slow, or gone) before
// it tries again. The attempt is made when the service wakes anyway, never
// by a wake-up of its own, so a bus gone for good costs one failed connect per
// attempt and leaves the service idle-quiet.
constexpr auto reconnect_delay = std::chrono::seconds(30);

// At most this many bus messages are handled in one go: a peer that calls
// without pause must not keep the thread from the ident clients.
constexpr int messages_per_serve = 64;

// The bus's share of a stop: time enough for a live daemon to take our last
// messages, and all that a hung one may cost. Past it the connection is closed
// with whatever still waits, and hosts see the item go when the daemon notices.
constexpr auto stop_flush_limit = std::chrono::seconds(2);

// Closing never waits for the bus: tray_icon_delete gives it its time first.
struct bus_closer {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using bus_handle = std::unique_ptr<sd_bus, bus_closer>;

// The icon for the whole run. Its bus owns every handler registered on it.
struct tray_icon_state {
  bus_handle bus;  // none while off the bus
  // Both worked out once, at the start: trying again later, perhaps with no
  // memory to spare, takes none of ours (sd-bus's own shortage is an error it
  // returns, and the icon tries again later still).
  std::string bus_address;
  std::string item_name;
  tooltip_source tooltip;
  // Changed since hosts were last told: at most one announcement waits to go out.
  bool tooltip_unannounced = false;
  deadline::steady::time_point reconnect_at;  // when off the bus after a failure
  // Flow control: the queue's length when last looked at, and when it last
  // got shorter or was short enough to read.
  std::uint64_t queued_when_seen = 0;
  deadline::steady::time_point writes_last_moved;
};
tray_icon_state tray_icon;

// sd-bus gives its deadlines in microseconds of CLOCK_MONOTONIC, the clock that
// steady_clock reads on Linux.
deadline::steady::time_point from_bus_time(std::uint64_t microseconds) {
  return deadline::steady::time_point(std::chrono::microseconds(microseconds));
}

std::uint64_t queued_messages(sd_bus* bus) {
  std::uint64_t waiting = 0;
  return sd_bus_get_n_queued_write(bus, &waiting) < 0 ? 0 : waiting;
}

std::uint64_t queued_reads(sd_bus* bus) {
  std::uint64_t waiting = 0;
  return sd_bus_get_n_queued_read(bus, &waiting) < 0 ? 0 : waiting;
}

bool reading_paused(sd_bus* bus) {
  return queued_messages(bus) >= reading_pause_messages;
}

// Whether the socket takes more now. sd_bus_process reads a message whenever
// its write does not finish one, so while reading is paused it is called only
// when the socket has room: the kernel calls a stream socket writable once most
// of its buffer is free, far more than our largest message.
bool bus_socket_has_room(sd_bus* bus) {
  pollfd entry{sd_bus_get_fd(bus), POLLOUT, 0};
  return entry.fd >= 0 && poll(&entry, 1, 0) == 1 && (entry.revents & POLLOUT) != 0;
}

// ---- Registration with the host --------------------------------------------

// Never waits: without a watcher the error reply is dropped, and the item is
// registered when one appears.
void register_with_watcher() {
  sd_bus_call_method_async(tray_icon.bus.get(), nullptr, watcher_name, watcher_path, watcher_interface,
                           "RegisterStatusNotifierItem", nullptr, nullptr, "s", tray_icon.item_name.c_str());
}

// A host that starts, or restarts, after us gets the item too.
int on_watcher_owner_changed(sd_bus_message* signal, void*, sd_bus_error*) {
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) >= 0 && new_owner[0] != '\0') {
    register_with_watcher();
  }
  return 0;
}

// Connecting to a local socket never waits; the greeting (authentication and
// Hello) goes on in the service's waits.
bus_handle connect_session_bus() {
  sd_bus* raw = nullptr;
  if (tray_icon.bus_address.empty() || sd_bus_new(&raw) < 0) return nullptr;
  bus_handle bus(raw);
  if (sd_bus_set_address(raw, tray_icon.bus_address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
      sd_bus_set_method_call_timeout(raw, call_limit_us) < 0 || sd_bus_start(raw) < 0) {
    return nullptr;
  }
  return bus;
}

// The item on a new connection: its object, its name, and its registration,
// all asked for without waiting. Should the name be refused or go unanswered,
// sd-bus closes the connection, and the pump finds it closed.
void put_item_on_bus() {
  bus_handle bus = connect_session_bus();
  if (bus == nullptr || add_status_notifier_item(bus.get(), tray_icon.tooltip) < 0 ||
      sd_bus_request_name_async(bus.get(), nullptr, tray_icon.item_name.c_str(), 0, nullptr, nullptr) < 0 ||
      sd_bus_add_match_async(bus.get(), nullptr, watcher_owner_rule, on_watcher_owner_changed, nullptr, nullptr) < 0) {
    return;
  }
  tray_icon.bus = std::move(bus);
  tray_icon.queued_when_seen = 0;
  tray_icon.writes_last_moved = deadline::steady::now();
  // A host reads the tooltip as it is when the item registers.
  tray_icon.tooltip_unannounced = false;
  register_with_watcher();
}

// ---- The pump -----------------------------------------------------------------

// The bus failed the item (it died, hung, or fell too far behind): the service
// goes on without the icon, and tries again later.
void drop_bus() {
  tray_icon.bus.reset();
  tray_icon.reconnect_at = deadline::steady::now() + reconnect_delay;
}

void reconnect_when_due() {
  if (deadline::steady::now() < tray_icon.reconnect_at) return;
  put_item_on_bus();
  if (tray_icon.bus == nullptr) tray_icon.reconnect_at = deadline::steady::now() + reconnect_delay;
}

// Hosts learn of a new tooltip only once nothing of ours waits in the queue:
// however many queries are answered while the bus reads slowly, the queue holds
// at most one NewToolTip, and the one sent once it has drained makes hosts read
// the latest text.
void announce_tooltip_when_idle() {
  sd_bus* bus = tray_icon.bus.get();
  if (bus == nullptr || !tray_icon.tooltip_unannounced || queued_messages(bus) > 0) return;
  if (announce_new_tooltip(bus) >= 0) tray_icon.tooltip_unannounced = false;
}

net::blocking_hook::watch watch_bus() {
  if (tray_icon.bus == nullptr) reconnect_when_due();
  sd_bus* bus = tray_icon.bus.get();
  if (bus == nullptr) return {};
  int descriptor = sd_bus_get_fd(bus);
  int events = sd_bus_get_events(bus);
  std::uint64_t deadline_us = UINT64_MAX;
  if (descriptor < 0 || events < 0 || sd_bus_get_timeout(bus, &deadline_us) < 0) {
    drop_bus();
    return {};
  }
  net::blocking_hook::watch watch;
  watch.descriptor = descriptor;
  watch.events = static_cast<short>(events);
  watch.limit_ms = deadline_us == UINT64_MAX ? -1 : deadline::milliseconds_until(from_bus_time(deadline_us));
  if (reading_paused(bus)) {
    // Only room to write wakes us; the stall limit is checked even if none comes.
    watch.events = static_cast<short>(watch.events & ~POLLIN);
    const int stall_ms = deadline::milliseconds_until(tray_icon.writes_last_moved + write_stall_limit);
    watch.limit_ms = watch.limit_ms < 0 ? stall_ms : std::min(watch.limit_ms, stall_ms);
  }
  return watch;
}

// Whether the bus has taken none of our waiting messages for too long while
// reading was paused.
bool writes_stalled(sd_bus* bus) {
  const std::uint64_t queued = queued_messages(bus);
  const auto now = deadline::steady::now();
  if (queued < reading_pause_messages || queued < tray_icon.queued_when_seen) tray_icon.writes_last_moved = now;
  tray_icon.queued_when_seen = queued;
  return now - tray_icon.writes_last_moved >= write_stall_limit;
}

void serve_bus() {
  sd_bus* bus = tray_icon.bus.get();
  if (bus == nullptr) return;
  // A stall is counted from when reading paused, not from the last serve.
  if (!reading_paused(bus)) tray_icon.writes_last_moved = deadline::steady::now();
  for (int handled = 0; handled < messages_per_serve; ++handled) {
    if (reading_paused(bus) && !bus_socket_has_room(bus)) break;
    int result = sd_bus_process(bus, nullptr);
    // Dead, or too far behind.
    if (result < 0 || queued_messages(bus) > queued_message_limit || queued_reads(bus) > queued_read_limit) {
      drop_bus();
      return;
    }
    if (result == 0) break;
  }
  if (writes_stalled(bus)) {
    drop_bus();
    return;
  }
  announce_tooltip_when_idle();
}

// Lets the bus take what waits for it, until it has or the deadline passes.
// sd_bus_flush would wait for as long as the daemon does not read.
void flush_until(sd_bus* bus, deadline::steady::time_point until) {
  while (queued_messages(bus) > 0) {
    const int left_ms = deadline::milliseconds_until(until);
    if (left_ms == 0) return;
    int result = sd_bus_process(bus, nullptr);
    if (result < 0) return;
    if (result > 0) continue;  // it wrote or handled something: there may be more to do at once
    const int descriptor = sd_bus_get_fd(bus);
    const int events = sd_bus_get_events(bus);
    if (descriptor < 0 || events < 0) return;
    pollfd entry{descriptor, static_cast<short>(events), 0};
    poll(&entry, 1, left_ms);  // a signal cuts it short; the deadline still holds
  }
}

}  // namespace

bool tray_icon_add(std::string_view user_id) {
  tray_icon.tooltip = {std::string(user_id), 0};
  char name[64];
  tray_icon.item_name = format_into(name, "org.kde.StatusNotifierItem-%d-1", static_cast<int>(getpid()));
  tray_icon.bus_address = session_bus_address();
  put_item_on_bus();
  return tray_icon.bus != nullptr;
}

void tray_icon_modify(std::int64_t answered_count) {
  tray_icon.tooltip.answered_count = answered_count;
  tray_icon.tooltip_unannounced = true;
  announce_tooltip_when_idle();
}

void tray_icon_delete() {
  sd_bus* bus = tray_icon.bus.get();
  if (bus == nullptr) return;
  // Released explicitly, so that hosts see the item go before the process ends;
  // its reply is not waited for, only its leaving.
  sd_bus_release_name_async(bus, nullptr, tray_icon.item_name.c_str(), nullptr, nullptr);
  flush_until(bus, deadline::steady::now() + stop_flush_limit);
  tray_icon.bus.reset();
}

net::blocking_hook tray_icon_pump() {
  return net::blocking_hook{watch_bus, serve_bus};
}

}  // namespace desktop
