// Reverse lookups with Windows' own resolver, which blocks for as long as it
// likes and cannot be cancelled. Each lookup runs on a short-lived helper thread
// that writes only into its own slot, then wakes the service's one wait; the
// service thread never waits for it. At the lookup's limit the service walks
// away: the lookup settles without a name, and its slot stays out of use until
// the helper has finished alone.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "net/resolver.h"
#include "net/resolver_win32.h"
#include "net/wait.h"

namespace net {
namespace {

using deadline::steady;

bool system_lookup(const ip_address& address, host_name_text& name) {
  const std::span<const std::uint8_t> bytes = address.bytes();
  const int family = address.family() == address_family::ipv4 ? AF_INET : AF_INET6;
  // The host entry is the calling thread's own, so the helper may use it freely.
  const hostent* host =
      gethostbyaddr(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), family);
  if (host == nullptr || host->h_name == nullptr) return false;
  const std::size_t length = std::strlen(host->h_name);
  if (length >= name.size()) return false;  // longer than any DNS name: counts as none
  std::memcpy(name.data(), host->h_name, length + 1);
  return true;
}

std::atomic<win32::blocking_lookup> current_lookup{system_lookup};

// One lookup. The service thread alone touches handed_out, settled, found and
// until; the helper alone writes helper_found and helper_name, and then clears
// helper_running, after which the service thread may read them.
struct lookup_slot {
  bool handed_out = false;  // started, result not yet taken
  bool settled = false;
  bool found = false;
  steady::time_point until{};
  std::atomic<bool> helper_running{false};
  bool helper_found = false;
  host_name_text helper_name{};
};

// Fixed slots that live as long as the process: a helper walked away from may
// still be writing into its slot after the resolver has stopped.
std::array<lookup_slot, lookup_capacity> slots;
int limit_ms = 5000;
bool servers_of_its_own = false;

// Helpers that have not yet returned, their wake-up included.
std::atomic<int> helpers_alive{0};

// The helper's whole life: the blocking call, its result into the slot, the
// wake-up, then letting go of the reference to Windows Sockets taken for it (see
// start_reverse_lookup). The service thread may take the result before the
// wake-up comes; the wake-up then only ends one wait early, which costs a pass
// and nothing else.
void run_helper(lookup_slot* slot, ip_address address, win32::blocking_lookup lookup) {
  host_name_text name{};
  slot->helper_found = lookup(address, name);
  slot->helper_name = name;
  slot->helper_running.store(false, std::memory_order_release);
  cancel_blocking_call();  // the loop takes the result in its next pass
  --helpers_alive;
  WSACleanup();
}

// What has become of the lookups handed out: the helpers that finished, and
// those whose limit has passed.
void settle_what_is_due() {
  const steady::time_point now = steady::now();
  for (lookup_slot& slot : slots) {
    if (!slot.handed_out || slot.settled) continue;
    if (!slot.helper_running.load(std::memory_order_acquire)) {
      slot.settled = true;
      slot.found = slot.helper_found;
    } else if (now >= slot.until) {
      slot.settled = true;
      slot.found = false;
    }
  }
}

}  // namespace

namespace win32 {

void set_blocking_lookup(blocking_lookup lookup) {
  current_lookup.store(lookup != nullptr ? lookup : system_lookup);
}

int helpers_still_running() {
  return helpers_alive.load();
}

std::optional<steady::time_point> next_lookup_limit() {
  std::optional<steady::time_point> earliest;
  for (const lookup_slot& slot : slots) {
    if (slot.handed_out && !slot.settled && (!earliest || slot.until < *earliest)) earliest = slot.until;
  }
  return earliest;
}

}  // namespace win32

bool start_resolver(const lookup_options& options) {
  limit_ms = options.limit_ms;
  // Windows' resolver can only be asked to use the system's own servers.
  servers_of_its_own = !options.servers.empty();
  return true;
}

void stop_resolver() {
  for (lookup_slot& slot : slots) slot.handed_out = false;  // helpers still running keep their slots
}

std::optional<lookup_id> start_reverse_lookup(const ip_address& address) {
  if (servers_of_its_own) return std::nullopt;
  auto free_slot = std::find_if(slots.begin(), slots.end(), [](const lookup_slot& slot) {
    return !slot.handed_out && !slot.helper_running.load(std::memory_order_acquire);
  });
  if (free_slot == slots.end()) return std::nullopt;
  lookup_slot& slot = *free_slot;
  // An abandoned helper may still be inside the resolver when the service shuts
  // Windows Sockets down; a reference of its own, taken here before it starts
  // and given back when it ends, keeps the library up under it until then.
  WSADATA unused{};
  if (WSAStartup(MAKEWORD(1, 1), &unused) != 0) return std::nullopt;
  slot.helper_running.store(true);
  ++helpers_alive;
  try {
    std::thread(run_helper, &slot, address, current_lookup.load()).detach();
  } catch (const std::system_error&) {
    --helpers_alive;
    slot.helper_running.store(false);
    WSACleanup();
    return std::nullopt;  // no thread to be had: the client is named by its address
  }
  slot.handed_out = true;
  slot.settled = false;
  slot.found = false;
  slot.until = steady::now() + std::chrono::milliseconds(limit_ms);
  return static_cast<lookup_id>(free_slot - slots.begin());
}

bool next_settled_lookup(settled_lookup& settled) {
  settle_what_is_due();
  for (std::size_t id = 0; id < slots.size(); ++id) {
    lookup_slot& slot = slots[id];
    if (!slot.handed_out || !slot.settled) continue;
    settled.id = id;
    settled.found = slot.found;
    if (slot.found) settled.name = slot.helper_name;
    slot.handed_out = false;  // free once its helper has finished too
    return true;
  }
  return false;
}

}  // namespace net
