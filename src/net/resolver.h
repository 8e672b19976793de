// Reverse lookups (address to host name) that cannot hang the service: bounded in
// time and cut short by cancel_blocking_call().
#pragma once

#include <array>
#include <string>

#include "net/ip_address.h"

namespace net {

// A host name as the resolver gives it, with its terminator: a DNS name has at
// most 253 characters, and a longer one counts as none.
using host_name_text = std::array<char, 256>;

struct lookup_options {
  int limit_ms = 5000;  // the whole lookup, every server and retry included
  // "host:port,..." to ask instead of the system's resolver configuration (tests).
  // Windows' resolver asks the system's servers alone: there, a lookup given
  // servers of its own finds nothing.
  std::string servers;
};

// Sets up the resolver library and the one channel every lookup uses, reading
// the system's resolver configuration once. False when the library cannot start.
bool start_resolver();
// Ends what start_resolver began.
void stop_resolver();

// True, with the host name the resolver gives for the address in `name`, as the
// resolver gives it; false when none is found in time or the lookup was cancelled.
// An IPv6 address is looked up under ip6.arpa, an IPv4 one (IPv4-mapped ones
// included: ip_address keeps them as IPv4) under in-addr.arpa.
bool reverse_lookup(const ip_address& address, host_name_text& name, const lookup_options& options = {});

}  // namespace net
