// Room in the descriptor table. Every client holds a descriptor while it is
// served, and so does each log entry while it is written: with too few, clients
// are answered whose entries are then lost, or accepted and never answered.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// What the service will open once it serves, beside what it holds already.
struct descriptor_needs {
  std::size_t clients = 0;    // the most clients it would hold at once
  bool event_log = false;     // each entry opens the log, one at a time
  bool name_lookups = false;  // the resolver's sockets, and the hosts file it reads
};

struct client_room {
  // How many clients it may hold at once with everything else still fitting:
  // needs.clients, fewer when the limit is lower, 0 when not even one fits.
  std::size_t clients = 0;
  std::uint64_t descriptor_limit = 0;  // the limit in force now; 0 where there is none
  std::uint64_t wanted_limit = 0;      // the limit that would fit them all
};

// Raises the soft limit on open descriptors as far as the needs take it and the
// hard limit lets it (which takes no privilege), and says how many clients fit.
client_room make_room_for_clients(const descriptor_needs& needs);

}  // namespace platform
