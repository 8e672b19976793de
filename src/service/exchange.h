// The ident exchange on one connection: bytes in, one request line collected, and
// the decision of what to do once it is complete: the one reply to send and the
// event-log entry to write. The exchange decides; the loop sends and logs, so
// nothing here touches a socket or a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/client_entry.h"
#include "service/settings.h"

inline constexpr std::size_t request_capacity = 1024;  // the request buffer, terminator included
inline constexpr std::size_t request_limit = 1019;     // characters a request may hold

// The longest reply: two 11-character numbers and a 512-character OS name and
// user ID, "<11>, <11> : USERID : <512> : <512>\r\n".
inline constexpr std::size_t reply_limit = 1065;

// What the exchange keeps of a connection between reads: the request line so far.
struct request_buffer {
  std::array<char, request_capacity> request{};
  std::size_t request_len = 0;  // 0 to request_limit
};

enum class request_outcome {
  incomplete,  // no line end yet; the characters are kept
  answered,    // a USERID reply is to be sent
  refused,     // an INVALID-PORT reply is to be sent
  overflowed,  // the UNKNOWN-ERROR reply is to be sent
};

// What one read comes to. For incomplete, nothing; otherwise the reply, to be sent
// first, and the entry, to be written after it.
struct request_decision {
  request_outcome outcome = request_outcome::incomplete;
  client_entry entry;
  std::size_t reply_length = 0;
  std::array<char, reply_limit + 1> reply_text;  // left unfilled until there is a reply: a read costs no more

  bool line_complete() const { return outcome != request_outcome::incomplete; }
  std::string_view reply() const { return {reply_text.data(), reply_length}; }
};

// Reads one number of a request: blanks, TABs, VTs and FFs skipped, one optional
// sign, then the digits that follow at once; anything after them is ignored. No
// digit gives 0. A value beyond a 32-bit int saturates at INT32_MAX, or INT32_MIN
// for "-", so it can never wrap around into a valid port.
std::int32_t read_number(std::string_view text);

// Takes the bytes of one read (1 to 1024) in order. At the first CR, LF or NUL the
// line is answered and the rest of the read ignored; at the 1020th character
// before any line end the request has overflowed.
request_decision handle_request_bytes(request_buffer& c, const char* bytes, std::size_t count,
                                      const settings& config);
