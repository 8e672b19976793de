// The ident exchange under arbitrary bytes cut into arbitrary reads, checked against
// a model of the protocol written here from its rules: the reply the client gets,
// the outcome, and the one log entry, all at the read that completes the request.
//
// Input: byte 0 is how many read sizes follow, each two bytes little-endian (1 plus
// the value modulo 1024); the rest is what the client sends, cut into reads of those
// sizes and then, when they run out, of 1024 bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "service/exchange.h"

namespace {

// The rules the model follows, spelt out here rather than taken from the code.
constexpr std::size_t longest_line = 1019;  // characters; the next one overflows
constexpr std::size_t largest_read = 1024;
constexpr std::size_t time_stamp_length = 24;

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

// "Fri Jan 05 09:03:07 2026": A stands for a letter, 9 for a digit.
bool looks_like_time_stamp(std::string_view stamp) {
  constexpr std::string_view shape = "AAA AAA 99 99:99:99 9999";
  if (stamp.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    char c = stamp[i];
    bool fits = shape[i] == 'A'   ? (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                : shape[i] == '9' ? c >= '0' && c <= '9'
                                  : c == shape[i];
    if (!fits) return false;
  }
  return true;
}

// The event log in a scratch directory of its own (under TMPDIR when set), removed at exit.
class scratch_log {
 public:
  scratch_log() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/wrenfold-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fuzz::fail("cannot make a scratch directory for the log");
    directory_ = pattern;
    path_ = directory_ + "/event.log";
  }
  scratch_log(const scratch_log&) = delete;
  scratch_log& operator=(const scratch_log&) = delete;
  ~scratch_log() {
    ::unlink(path_.c_str());
    ::rmdir(directory_.c_str());
  }

  const std::string& path() const { return path_; }
  void clear() const { ::unlink(path_.c_str()); }
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string directory_;
  std::string path_;
};

const scratch_log& event_log() {
  static const scratch_log log;
  return log;
}

const settings& fuzz_settings() {
  static const settings config = [] {
    settings s;
    s.user_id = user_id;
    s.os_name = os_name;
    s.log_file = event_log().path();
    return s;
  }();
  return config;
}

// Everything the service has sent that is there to read now.
std::string received(const net::socket_handle& client) {
  std::string got;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(client.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

void check_log_entry(std::string_view log, std::string_view text) {
  fuzz::require(log.size() >= time_stamp_length + 2 && looks_like_time_stamp(log.substr(0, time_stamp_length)) &&
                    log.substr(time_stamp_length, 2) == ": ",
                "the log entry starts with a time stamp and \": \"");
  fuzz::require_equal(log.substr(time_stamp_length + 2), text, "the one log entry");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_input input = split_input(std::string_view(reinterpret_cast<const char*>(data), size));
  expected_exchange expected = model_exchange(input.stream);
  const settings& config = fuzz_settings();
  event_log().clear();

  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) fuzz::fail("socketpair");
  net::socket_handle client(ends[1]);
  auto c = std::make_unique<connection>();  // on the heap, where the sanitizer watches its edges
  c->sock = net::socket_handle(ends[0]);
  peer.copy(c->peer_name.data(), c->peer_name.size() - 1);

  std::size_t delivered = 0;
  for (std::string_view read : cut_into_reads(input)) {
    request_outcome outcome = handle_request_bytes(*c, read.data(), read.size(), config);
    delivered += read.size();
    if (expected.deciding_byte == std::string_view::npos || expected.deciding_byte >= delivered) {
      fuzz::require(outcome == request_outcome::incomplete, "an unfinished request stays incomplete");
      fuzz::require_equal(received(client), "", "nothing sent before the request is complete");
      fuzz::require_equal(event_log().contents(), "", "nothing logged before the request is complete");
      continue;
    }
    fuzz::require(outcome == expected.outcome, "the outcome of the read that completes the request");
    fuzz::require_equal(received(client), expected.reply, "the one reply");
    check_log_entry(event_log().contents(), expected.log_text);
    return 0;  // the connection is finished: nothing more is read from it
  }
  return 0;
}
