// RLIMIT_NOFILE bounds descriptor numbers, not a count: a new descriptor takes
// the lowest free number, so what may still be opened is the soft limit less the
// descriptors already open below it. Those may include some a parent let us
// inherit, which is why they are counted rather than assumed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/descriptor_limit.h"

namespace platform {

namespace {

// Beside its clients and what it holds already (the standard streams, the
// listener, the wake-up eventfd), the service opens:
// - the session bus's socket, kept while the tray is there;
constexpr std::size_t bus_descriptors = 1;
// - a socket for each message to the service manager, one at a time;
constexpr std::size_t status_descriptors = 1;
// - the event log, for each entry, one at a time;
constexpr std::size_t log_descriptors = 1;
// - c-ares's sockets, one for each name server (resolv.conf names three at most),
//   and the hosts file it reads for each lookup. A lookup short of a descriptor
//   costs that client its name, never its entry;
constexpr std::size_t resolver_descriptors = 3 + 1;
// - and one spare, for what a library opens for a moment (the time zone file).
constexpr std::size_t spare_descriptors = 1;

// Probing every number up to a large limit would take long; a process without
// /proc is far from such limits in practice.
constexpr int probe_limit = 4096;

// The numbers of the descriptors open now, but for the one listing them.
std::vector<int> open_descriptors() {
  std::vector<int> open;
  if (DIR* listing = opendir("/proc/self/fd")) {
    const int own = dirfd(listing);
    while (const dirent* entry = readdir(listing)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      if (int number = std::atoi(entry->d_name); number != own) open.push_back(number);
    }
    closedir(listing);
    return open;
  }
  for (int number = 0; number < probe_limit; ++number) {
    if (fcntl(number, F_GETFD) >= 0) open.push_back(number);
  }
  return open;
}

std::size_t free_below(rlim_t limit, const std::vector<int>& open) {
  auto below = static_cast<std::size_t>(
      std::count_if(open.begin(), open.end(), [limit](int number) { return static_cast<rlim_t>(number) < limit; }));
  return limit > below ? static_cast<std::size_t>(limit - below) : 0;
}

// The lowest limit, from the current one up to the hard one, under which that
// many more descriptors fit.
rlim_t limit_for(std::size_t wanted, const rlimit& current, const std::vector<int>& open) {
  rlim_t limit = current.rlim_cur;
  while (limit < current.rlim_max && free_below(limit, open) < wanted) {
    limit = std::min(current.rlim_max, limit + (wanted - free_below(limit, open)));
  }
  return limit;
}

bool has_environment(const char* name) {
  return std::getenv(name) != nullptr;
}

std::size_t descriptors_beside_clients(const descriptor_needs& needs) {
  // The tray and the status reports are there only when their addresses are.
  const bool session_bus = has_environment("DBUS_SESSION_BUS_ADDRESS") || has_environment("XDG_RUNTIME_DIR");
  return (session_bus ? bus_descriptors : 0) + (has_environment("NOTIFY_SOCKET") ? status_descriptors : 0) +
         (needs.event_log ? log_descriptors : 0) + (needs.name_lookups ? resolver_descriptors : 0) +
         spare_descriptors;
}

}  // namespace

client_room make_room_for_clients(const descriptor_needs& needs) {
  rlimit current{};
  if (getrlimit(RLIMIT_NOFILE, &current) != 0) return {.clients = needs.clients};
  const std::vector<int> open = open_descriptors();
  const std::size_t beside = descriptors_beside_clients(needs);

  rlim_t limit = current.rlim_cur;
  if (free_below(limit, open) < needs.clients + beside) {
    rlimit raised{limit_for(needs.clients + beside, current, open), current.rlim_max};
    // A sandbox may refuse even this (SystemCallFilter=~@resources): the limit stays.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised.rlim_cur;
  }
  const std::size_t room = free_below(limit, open);
  rlimit without_a_hard_limit = current;
  without_a_hard_limit.rlim_max = RLIM_INFINITY;
  return {.clients = room > beside ? std::min(needs.clients, room - beside) : 0,
          .descriptor_limit = limit,
          .wanted_limit = limit_for(needs.clients + beside, without_a_hard_limit, open)};
}

}  // namespace platform
