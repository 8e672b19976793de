// Reverse lookups (address to host name) that never hold the service's thread:
// a lookup is started and the thread goes on; its result is picked up after a
// later wait, which a settling lookup ends at once. Each lookup is bounded in
// time, and at most lookup_capacity run at once.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "net/ip_address.h"

namespace net {

// A host name as the resolver gives it, with its terminator: a DNS name has at
// most 253 characters, and a longer one counts as none.
using host_name_text = std::array<char, 256>;

// As many lookups as the service holds clients. Past it, no lookup starts and
// the caller names the client by its address.
inline constexpr std::size_t lookup_capacity = 64;
using lookup_id = std::size_t;  // below lookup_capacity

struct lookup_options {
  int limit_ms = 5000;  // each lookup, every server and retry included
  // "host:port,..." to ask instead of the system's resolver configuration (tests).
  // Windows' resolver asks the system's servers alone: there, a resolver given
  // servers of its own finds nothing.
  std::string servers;
};

// Sets up the resolver library and the one channel every lookup uses, reading
// the system's resolver configuration once. False when the library cannot start.
bool start_resolver(const lookup_options& options = {});
// Ends what start_resolver began. Lookups still running are dropped unreported.
void stop_resolver();

// Starts looking the address up (an IPv6 one under ip6.arpa, an IPv4 one, IPv4-
// mapped ones included, under in-addr.arpa). The id its result will carry, or
// nothing when no lookup can start now: lookup_capacity are running, or there is
// no resolver. Never waits.
std::optional<lookup_id> start_reverse_lookup(const ip_address& address);

struct settled_lookup {
  lookup_id id = 0;
  bool found = false;     // false: no name, or none within the limit
  host_name_text name{};  // when found, as the resolver gives it
};

// Takes one lookup that has settled since it started, or false when none has.
// Never waits. Each started lookup is reported exactly once, at the latest when
// its limit has passed, and its id is not handed out again before that.
bool next_settled_lookup(settled_lookup& settled);

}  // namespace net
