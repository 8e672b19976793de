// The event-log entries that name a client. Until the client's name is settled an
// entry is kept as what happened and its two numbers, a few bytes; its text is
// made once, and only when a log is kept to write it to.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "service/event_log.h"

enum class entry_kind : std::uint8_t {
  none,          // nothing to write
  good,          // "GOOD: success for <name> on ports <first>, <second>"
  invalid_port,  // "ERROR: <name> invalid port <first>, <second>"
  overflowed,    // "ERROR: <name> overflowed the buffer"
  timed_out,     // "ERROR: <name> timed out"
};

struct client_entry {
  entry_kind kind = entry_kind::none;
  std::int32_t first = 0;   // the numbers as read; good and invalid_port only
  std::int32_t second = 0;
};

// The entry's text with its line end, naming the client as peer_name (up to 79
// characters); empty for entry_kind::none.
std::string_view format_client_entry(const client_entry& entry, const char* peer_name,
                                     std::span<char, entry_text_limit + 1> into);
