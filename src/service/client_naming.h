// Naming clients in the event log. Only the log reads a client's name, and a
// reply never waits for one: a client is named by its address at once, and with
// lookups on, by the name its address's lookup gives once that has settled. An
// entry finished before then waits for the name, and is written when the lookup
// settles (at most its 5 s limit later) or at a stop, whichever comes first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "net/ip_address.h"
#include "net/resolver.h"
#include "service/client_entry.h"
#include "service/connection_table.h"
#include "service/name_cache.h"
#include "service/settings.h"

// A lookup in flight, by the id the resolver gave it; one per address, shared by
// every client from that address. At most net::lookup_capacity, as many as the
// table holds clients: past that, a newcomer is named by its address at once.
struct pending_lookup {
  bool used = false;
  net::ip_address address;
  peer_name_text address_name{};  // the address as text: the name when the lookup finds none
};

// An entry whose client's name is not settled yet.
struct waiting_entry {
  net::lookup_id lookup = 0;
  client_entry entry;
};
// As many as the table holds clients: one finished query each, while their
// lookups last. An entry that finds no room waits for nothing: it is written at
// once, naming its client by address.
inline constexpr std::size_t waiting_entry_capacity = 64;

struct client_naming {
  name_cache cache;
  std::array<pending_lookup, net::lookup_capacity> lookups{};
  std::size_t lookups_in_flight = 0;
  std::array<waiting_entry, waiting_entry_capacity> waiting{};
  std::size_t waiting_count = 0;  // waiting[0..waiting_count), in the order they were finished

  // The resolver; tests put one of their own in its place.
  std::optional<net::lookup_id> (*start_lookup)(const net::ip_address& address) = net::start_reverse_lookup;
  bool (*next_settled)(net::settled_lookup& settled) = net::next_settled_lookup;
};

// What happens to a client's address before it names the client in the log:
// with a resolved name that holds only letters, digits, '-', '.' and '_', that
// name; otherwise the address as text. Cut to 79 characters and lower-cased.
void set_peer_name(peer_name_text& peer_name, std::string_view address_text, std::string_view resolved_name);

// Names a newly accepted client, when a log is kept: by its address, or by the
// name its address gave less than a minute ago; with lookups on and no such
// name, its address's lookup is started or joined, and c.naming_lookup set.
void name_client(client_naming& naming, const settings& config, connection& c, const net::ip_address& address,
                 std::int64_t now);

// Writes the client's entry now, when its name is settled, or keeps it until it is.
void log_client_entry(client_naming& naming, const settings& config, const connection& c,
                      const client_entry& entry);

// Takes the lookups that have settled: the clients still in the table get their
// names, the entries that waited for them are written, and the cache remembers.
void settle_client_names(client_naming& naming, const settings& config, connection_table& table,
                         std::int64_t now);

// Writes every entry still waiting, naming its client by address: at a stop,
// nothing waits any longer and nothing is lost.
void write_waiting_entries(client_naming& naming, const settings& config);
