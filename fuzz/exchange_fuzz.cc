// The ident exchange under arbitrary bytes cut into arbitrary reads, checked against
// a model of the protocol written here from its rules: the reply the client is to
// get, the outcome, and the one log entry, all at the read that completes the
// request. No socket and no file: the exchange only decides.
//
// Input: byte 0 is how many read sizes follow, each two bytes little-endian (1 plus
// the value modulo 1024); the rest is what the client sends, cut into reads of those
// sizes and then, when they run out, of 1024 bytes.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "service/exchange.h"

namespace {

// The rules the model follows, spelt out here rather than taken from the code.
constexpr std::size_t longest_line = 1019;  // characters; the next one overflows
constexpr std::size_t largest_read = 1024;

// A user ID holding printf conversions: the reply must carry it as plain text.
constexpr std::string_view user_id = "al%s%n%dice";
constexpr std::string_view os_name = "UNIX";
// The longest name a client can have in the log.
constexpr std::string_view peer = "the-client-with-the-longest-host-name-the-log-can-show.example.networks.invalid";
static_assert(peer.size() == 79);

struct fuzz_input {
  std::string_view stream;  // everything the client sends
  std::vector<std::size_t> read_sizes;
};

fuzz_input split_input(std::string_view data) {
  fuzz_input input;
  if (data.empty()) return input;
  std::size_t wanted = static_cast<unsigned char>(data[0]);
  data.remove_prefix(1);
  for (; wanted > 0 && data.size() >= 2; --wanted) {
    std::size_t value = static_cast<unsigned char>(data[0]) + 256u * static_cast<unsigned char>(data[1]);
    input.read_sizes.push_back(1 + value % largest_read);
    data.remove_prefix(2);
  }
  input.stream = data;
  return input;
}

// The reads the stream arrives in: the given sizes in order, then full reads.
std::vector<std::string_view> cut_into_reads(const fuzz_input& input) {
  std::vector<std::string_view> reads;
  std::string_view rest = input.stream;
  for (std::size_t i = 0; !rest.empty(); ++i) {
    std::size_t size = std::min(i < input.read_sizes.size() ? input.read_sizes[i] : largest_read, rest.size());
    reads.push_back(rest.substr(0, size));
    rest.remove_prefix(size);
  }
  return reads;
}

// Blanks, one sign, digits; no digits is 0; beyond 32 bits it stays at the bound.
std::int32_t model_number(std::string_view text) {
  std::size_t at = text.find_first_not_of(" \t\v\f");
  if (at == std::string_view::npos) return 0;
  bool negative = text[at] == '-';
  if (text[at] == '+' || text[at] == '-') ++at;
  constexpr std::uint64_t beyond_int32 = std::uint64_t{1} << 31;  // enough to saturate either way
  std::uint64_t magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    magnitude = std::min(beyond_int32, magnitude * 10 + static_cast<std::uint64_t>(text[at] - '0'));
  }
  if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  return static_cast<std::int32_t>(std::min<std::uint64_t>(magnitude, beyond_int32 - 1));
}

struct expected_exchange {
  std::size_t deciding_byte = std::string_view::npos;  // where in the stream the request ends
  request_outcome outcome = request_outcome::incomplete;
  std::string reply;
  std::string log_text;
};

expected_exchange model_exchange(std::string_view stream) {
  expected_exchange expected;
  std::size_t line_end = stream.find_first_of(std::string_view("\r\n\0", 3));
  if (line_end == std::string_view::npos || line_end > longest_line) {
    if (stream.size() <= longest_line) return expected;  // still waiting for the line end
    expected.deciding_byte = longest_line;
    expected.outcome = request_outcome::overflowed;
    expected.reply = "1, 1: ERROR : UNKNOWN-ERROR\r\n";
    expected.log_text = "ERROR: " + std::string(peer) + " overflowed the buffer\r\n";
    return expected;
  }
  expected.deciding_byte = line_end;
  std::string_view line = stream.substr(0, line_end);
  std::int32_t first = 0;
  std::int32_t second = 0;
  if (std::size_t comma = line.find(','); comma != std::string_view::npos) {
    first = model_number(line.substr(0, comma));
    second = model_number(line.substr(comma + 1));
  }
  std::string ports = std::to_string(first) + ", " + std::to_string(second);
  if (first >= 1 && first <= 65535 && second >= 1 && second <= 65535) {
    expected.outcome = request_outcome::answered;
    expected.reply = ports + " : USERID : " + std::string(os_name) + " : " + std::string(user_id) + "\r\n";
    expected.log_text = "GOOD: success for " + std::string(peer) + " on ports " + ports + "\r\n";
  } else {
    expected.outcome = request_outcome::refused;
    expected.reply = ports + " : ERROR : INVALID-PORT\r\n";
    expected.log_text = "ERROR: " + std::string(peer) + " invalid port " + ports + "\r\n";
  }
  return expected;
}

const settings& fuzz_settings() {
  static const settings config = [] {
    settings s;
    s.user_id = user_id;
    s.os_name = os_name;
    return s;
  }();
  return config;
}

std::string entry_text(const request_decision& decision) {
  char text[entry_text_limit + 1];
  return std::string(format_client_entry(decision.entry, std::string(peer).c_str(), text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_input input = split_input(std::string_view(reinterpret_cast<const char*>(data), size));
  expected_exchange expected = model_exchange(input.stream);
  const settings& config = fuzz_settings();

  auto c = std::make_unique<request_buffer>();  // on the heap, where the sanitizer watches its edges
  std::size_t delivered = 0;
  for (std::string_view read : cut_into_reads(input)) {
    request_decision decision = handle_request_bytes(*c, read.data(), read.size(), config);
    delivered += read.size();
    if (expected.deciding_byte == std::string_view::npos || expected.deciding_byte >= delivered) {
      fuzz::require(decision.outcome == request_outcome::incomplete, "an unfinished request stays incomplete");
      fuzz::require(!decision.line_complete(), "an unfinished request is not complete");
      fuzz::require(decision.entry.kind == entry_kind::none, "no entry before the request is complete");
      fuzz::require_equal(decision.reply(), "", "no reply before the request is complete");
      continue;
    }
    fuzz::require(decision.outcome == expected.outcome, "the outcome of the read that completes the request");
    fuzz::require_equal(decision.reply(), expected.reply, "the one reply");
    fuzz::require_equal(entry_text(decision), expected.log_text, "the one log entry");
    return 0;  // the connection is finished: nothing more is read from it
  }
  return 0;
}
