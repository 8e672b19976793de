// The clients of a soak: a fixed mix of well-behaved and rude ones, each
// client's behaviour and bytes drawn from its index and a seed, so a run can
// be repeated exactly. Each kind also says which event-log entry the server
// owes it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "client_engine.h"

namespace soak {

enum class behaviour : int {
  valid,                // a well-formed query in one of several spellings, read to the close
  invalid,              // a malformed one: bad ports, letters, an empty line
  overflowed,           // more than 1019 bytes and no line end
  partial_then_silent,  // part of a line, silence, then a close of its own
  reset_after_connect,  // a reset before a byte is sent
  reset_after_query,    // a whole query, then a reset without waiting for the reply
  half_closed,          // a whole query, shutdown(SHUT_WR), then read
  byte_at_a_time,       // a query one byte per send, a few milliseconds apart
};
inline constexpr int behaviour_count = 8;
const char* behaviour_name(behaviour kind);

struct identity {
  std::string user_id = "alice";
  std::string os_name = "UNIX";
};

// The log entry one client is owed, as a key that leaves out the client's
// name ("GOOD 6193, 23", "INVALID 0, 23", "OVERFLOW"), and how many times it
// may appear: a client that resets right after its query may or may not have
// been answered.
struct owed_entry {
  std::string key;  // empty: no entry at all
  unsigned at_least = 0;
  unsigned at_most = 0;
};

struct client_plan {
  load::client_script script;
  owed_entry entry;
};

client_plan plan_for(std::uint64_t index, std::uint64_t seed, const identity& who);

}  // namespace soak
