// What reverse lookups gave for recent client addresses, remembered for a minute.
// Whoever controls the reverse zone of an address decides how long its lookup
// takes (up to the lookup's 5 s bound) and a lookup holds one of the 64 places
// for lookups in flight: without this, a client that connects again and again
// from one such address would cost a lookup for each of its connections.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "net/ip_address.h"
#include "service/connection_table.h"

// As many addresses as the service holds clients at once: a client that comes
// back within the minute finds its name, and the table stays small (it lives in
// the loop, whose every page counts).
inline constexpr std::size_t name_cache_capacity = 64;
inline constexpr std::int64_t name_cache_seconds = 60;

struct name_cache_entry {
  net::ip_address address;
  std::int64_t stored_at = 0;  // seconds; an entry is good from then for name_cache_seconds
  bool used = false;
  peer_name_text peer_name{};  // what the lookup made of the client's name
};

// A fixed table, searched from end to end: 64 entries of 17 bytes to compare,
// against a lookup that costs a network round trip. When full, the entry stored
// longest ago makes room.
struct name_cache {
  std::array<name_cache_entry, name_cache_capacity> entries{};
};

// The peer name stored for the address less than a minute before now, or nullptr.
// An entry from the future (the clock was set back) is not trusted.
const peer_name_text* find_peer_name(const name_cache& cache, const net::ip_address& address, std::int64_t now);

// Remembers the peer name that the lookup for the address gave at now.
void remember_peer_name(name_cache& cache, const net::ip_address& address, const peer_name_text& peer_name,
                        std::int64_t now);
