/*
 * Turns a kept client entry into its log text in the caller's buffer, naming the client as
 * peer_name; the entry's kind alone picks the format.
 */
#include "service/client_entry.h"

#include "common/format.h"

std::string_view format_client_entry(const client_entry& entry, const char* peer_name,
                                     std::span<char, entry_text_limit + 1> into) {
  switch (entry.kind) {
    case entry_kind::good:
      return format_into(into, "GOOD: success for %s on ports %d, %d\r\n", peer_name, entry.first, entry.second);
    case entry_kind::invalid_port:
      return format_into(into, "ERROR: %s invalid port %d, %d\r\n", peer_name, entry.first, entry.second);
    case entry_kind::overflowed:
      return format_into(into, "ERROR: %s overflowed the buffer\r\n", peer_name);
    case entry_kind::timed_out:
      return format_into(into, "ERROR: %s timed out\r\n", peer_name);
    // none writes nothing into the buffer and gives an empty view.
    case entry_kind::none:
      break;
  }
  return {};
}
