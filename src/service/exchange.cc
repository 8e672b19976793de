/*
 * Collects one request line per connection across reads and decides what follows once it ends: a
 * line end reads its two numbers and answers USERID or INVALID-PORT, while a line grown too long
 * gets UNKNOWN-ERROR.
 */
#include "service/exchange.h"

#include <limits>

#include "common/ascii.h"
#include "common/format.h"

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_line_end(char c) {
  return c == '\r' || c == '\n' || c == '\0';
}

bool is_port(std::int32_t number) {
  return number >= 1 && number <= 65535;
}

request_decision answer_line(std::string_view line, const settings& config) {
  request_decision decision;
  std::int32_t first = 0;
  std::int32_t second = 0;
  // Without a comma both numbers stay 0, which is no port, so the line is refused as "0, 0".
  std::size_t comma = line.find(',');
  if (comma != std::string_view::npos) {
    first = read_number(line.substr(0, comma));
    second = read_number(line.substr(comma + 1));
  }
  if (is_port(first) && is_port(second)) {
    decision.outcome = request_outcome::answered;
    decision.entry = {entry_kind::good, first, second};
    decision.reply_length = format_into(decision.reply_text, "%d, %d : USERID : %s : %s\r\n", first, second,
                                        config.os_name.c_str(), config.user_id.c_str())
                                .size();
  } else {
    decision.outcome = request_outcome::refused;
    decision.entry = {entry_kind::invalid_port, first, second};
    decision.reply_length =
        format_into(decision.reply_text, "%d, %d : ERROR : INVALID-PORT\r\n", first, second).size();
  }
  return decision;
}

request_decision overflow() {
  request_decision decision;
  decision.outcome = request_outcome::overflowed;
  decision.entry = {entry_kind::overflowed};
  decision.reply_length = format_into(decision.reply_text, "1, 1: ERROR : UNKNOWN-ERROR\r\n").size();
  return decision;
}

}  // namespace

std::int32_t read_number(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && ascii::is_blank(text[at])) ++at;
  bool negative = false;
  // One sign only: "--5" reads as negative with no digit after, giving 0.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';

  // Accumulate as a negative value: the range of int32 reaches one further below zero.
  constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
  std::int64_t value = 0;
  for (; at < text.size() && is_digit(text[at]); ++at) {
    value = value * 10 - (text[at] - '0');
    // Clamping keeps a long digit string from running past int64: "99999999999" reaches the lowest
    // int32 and stays there.
    if (value < lowest) value = lowest;  // saturated; later digits keep it there
  }
  if (negative) return static_cast<std::int32_t>(value);
  // Without "-", the lowest int32 has no int32 negation, so it becomes INT32_MAX: "2147483648"
  // gives 2147483647, and "70000" gives 70000, which is_port then refuses.
  return value == lowest ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(-value);
}

request_decision handle_request_bytes(request_buffer& c, const char* bytes, std::size_t count,
                                      const settings& config) {
  for (std::size_t i = 0; i < count; ++i) {
    if (is_line_end(bytes[i])) {
      c.request[c.request_len] = '\0';
      return answer_line(std::string_view(c.request.data(), c.request_len), config);
    }
    // Tested after the line end, so a line end still answers a request of exactly 1019 characters;
    // only a 1020th ordinary character overflows.
    if (c.request_len == request_limit) return overflow();
    c.request[c.request_len++] = bytes[i];
  }
  request_decision incomplete;  // default-initialised: the reply buffer stays unwritten
  return incomplete;
}
