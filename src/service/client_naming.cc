#include "service/client_naming.h"

#include <algorithm>

#include "service/event_log.h"

namespace {

// A PTR record is written by whoever owns the client's address. Anything beyond
// the characters of a host name (a CR or LF above all, which would forge lines in
// the event log) disqualifies the whole name.
bool is_plain_host_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  });
}

void write_entry(const settings& config, const client_entry& entry, const peer_name_text& peer_name) {
  char text[entry_text_limit + 1];
  log_event(config, format_client_entry(entry, peer_name.data(), text));
}

// The lookup already in flight for the address, or one started now; nothing when
// none can run (all are in flight, or there is no resolver).
std::optional<net::lookup_id> lookup_for(client_naming& naming, const net::ip_address& address,
                                         const peer_name_text& address_name) {
  if (naming.lookups_in_flight > 0) {
    for (std::size_t id = 0; id < naming.lookups.size(); ++id) {
      if (naming.lookups[id].used && naming.lookups[id].address == address) return id;
    }
  }
  std::optional<net::lookup_id> started = naming.start_lookup(address);
  if (!started || *started >= naming.lookups.size()) return std::nullopt;
  naming.lookups[*started] = pending_lookup{true, address, address_name};
  ++naming.lookups_in_flight;
  return started;
}

// Writes the entries that waited for this lookup, in the order they were
// finished, and closes the gaps they leave.
void write_entries_of(client_naming& naming, const settings& config, net::lookup_id id,
                      const peer_name_text& peer_name) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < naming.waiting_count; ++i) {
    if (naming.waiting[i].lookup == id) {
      write_entry(config, naming.waiting[i].entry, peer_name);
    } else {
      naming.waiting[kept++] = naming.waiting[i];
    }
  }
  naming.waiting_count = kept;
}

void settle(client_naming& naming, const settings& config, connection_table& table, const net::settled_lookup& settled,
            std::int64_t now) {
  if (settled.id >= naming.lookups.size() || !naming.lookups[settled.id].used) return;
  pending_lookup& lookup = naming.lookups[settled.id];
  peer_name_text peer_name{};
  set_peer_name(peer_name, lookup.address_name.data(), settled.found ? settled.name.data() : "");
  for (connection* c = table.head(); c != nullptr; c = c->next) {
    if (c->naming_lookup != settled.id) continue;
    c->peer_name = peer_name;
    c->naming_lookup.reset();
  }
  write_entries_of(naming, config, settled.id, peer_name);
  // No name and no answer in time are remembered too: one slow reverse zone
  // costs one lookup a minute however often its clients come.
  remember_peer_name(naming.cache, lookup.address, peer_name, now);
  lookup.used = false;
  --naming.lookups_in_flight;
}

}  // namespace

void set_peer_name(peer_name_text& peer_name, std::string_view address_text, std::string_view resolved_name) {
  std::string_view name = is_plain_host_name(resolved_name) ? resolved_name : address_text;
  std::size_t length = std::min(name.size(), peer_name_capacity - 1);
  std::copy_n(name.begin(), length, peer_name.begin());
  peer_name[length] = '\0';
  lower_case(std::span<char>(peer_name.data(), length));
}

void name_client(client_naming& naming, const settings& config, connection& c, const net::ip_address& address,
                 std::int64_t now) {
  if (config.log_file.empty()) return;  // nothing reads the name
  // A name remembered needs no address text: most clients come back within the minute.
  if (config.resolve_names) {
    if (const peer_name_text* known = find_peer_name(naming.cache, address, now)) {
      c.peer_name = *known;
      return;
    }
  }
  set_peer_name(c.peer_name, net::to_text(address).data(), "");
  if (config.resolve_names) c.naming_lookup = lookup_for(naming, address, c.peer_name);
}

void log_client_entry(client_naming& naming, const settings& config, const connection& c,
                      const client_entry& entry) {
  if (config.log_file.empty()) return;
  if (c.naming_lookup && naming.waiting_count < naming.waiting.size()) {
    naming.waiting[naming.waiting_count++] = waiting_entry{*c.naming_lookup, entry};
    return;
  }
  write_entry(config, entry, c.peer_name);  // settled, or no room to wait: by address
}

void settle_client_names(client_naming& naming, const settings& config, connection_table& table,
                         std::int64_t now) {
  if (naming.lookups_in_flight == 0) return;
  net::settled_lookup settled;
  while (naming.next_settled(settled)) settle(naming, config, table, settled, now);
}

void write_waiting_entries(client_naming& naming, const settings& config) {
  for (std::size_t i = 0; i < naming.waiting_count; ++i) {
    const waiting_entry& waiting = naming.waiting[i];
    write_entry(config, waiting.entry, naming.lookups[waiting.lookup].address_name);
  }
  naming.waiting_count = 0;
}
