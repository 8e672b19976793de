#include "service/name_cache.h"

namespace {

bool is_fresh(const name_cache_entry& entry, std::int64_t now) {
  std::int64_t age = now - entry.stored_at;
  return entry.used && age >= 0 && age < name_cache_seconds;
}

}  // namespace

const peer_name_text* find_peer_name(const name_cache& cache, const net::ip_address& address, std::int64_t now) {
  for (const name_cache_entry& entry : cache.entries) {
    if (entry.used && entry.address == address) {
      return is_fresh(entry, now) ? &entry.peer_name : nullptr;
    }
  }
  return nullptr;
}

void remember_peer_name(name_cache& cache, const net::ip_address& address, const peer_name_text& peer_name,
                        std::int64_t now) {
  name_cache_entry* slot = &cache.entries.front();
  for (name_cache_entry& entry : cache.entries) {
    if (entry.used && entry.address == address) {
      slot = &entry;  // an address has one entry at most
      break;
    }
    if (!is_fresh(entry, now)) {
      slot = &entry;  // unused or stale: as good as empty, but an entry for the address may follow
    } else if (is_fresh(*slot, now) && entry.stored_at < slot->stored_at) {
      slot = &entry;
    }
  }
  slot->address = address;
  slot->stored_at = now;
  slot->used = true;
  slot->peer_name = peer_name;
}
