// Many ident clients at once over loopback, the way remote servers ask: each
// client opens its own connection, plays a short script on it (send a query,
// maybe byte by byte, then read the reply, half-close, reset or fall silent)
// and is judged on what the server sent back. One thread, non-blocking
// sockets, one epoll wait; the load generator and the soak both drive it.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace load {

using steady = std::chrono::steady_clock;

// Where the clients connect. Only loopback addresses are accepted, so that a
// load run can never reach another machine.
struct target {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// `address` is a numeric IPv4 or IPv6 address. Returns nothing and says why in
// `why` when it cannot be read or is not in 127.0.0.0/8 or ::1.
std::optional<target> loopback_target(std::string_view address, std::uint16_t port, std::string& why);

// How a client leaves once its request has gone out.
enum class ending {
  read_to_close,         // read until the server closes
  half_close_then_read,  // shutdown(SHUT_WR), then read until the server closes
  reset,                 // reset the connection at once
  silence_then_close,    // say nothing more for `silence`, then close without reading
};

// What one client does, in order, and what the server must have sent it.
struct client_script {
  std::string request;                   // sent once the connection is up
  bool reset_on_connect = false;         // reset as soon as it is up instead, sending nothing
  std::chrono::milliseconds byte_gap{};  // above zero: the request goes one byte at a time, this far apart
  ending then = ending::read_to_close;
  std::chrono::milliseconds silence{};   // for silence_then_close
  // For the reading endings: the whole reply, followed by the server's close.
  // For silence_then_close: what may have arrived by the close (normally
  // nothing; the server must not have closed either). Not looked at for resets.
  std::string expected;
  int kind = 0;  // the caller's label, handed back with the result
};

enum class outcome {
  ok,
  wrong_reply,     // other bytes than expected, or a close where none was due
  reset,           // the server reset the connection before the whole reply came
  refused,         // nobody listening
  connect_failed,  // any other failure to connect (no local port left, say)
  timed_out,       // the client's time limit passed first
};
inline constexpr int outcome_count = 6;
const char* outcome_name(outcome result);

struct client_result {
  outcome result = outcome::ok;
  std::chrono::nanoseconds took{};  // from the start of connect to the end of the script
  std::string received;             // what the server sent (kept for reports)
  bool server_closed = false;
};

struct run_limits {
  std::uint64_t clients = 0;                 // how many clients to start in all
  std::chrono::milliseconds time_limit{};    // no client starts after this
  std::chrono::milliseconds client_limit{};  // each client's own limit
  std::uint64_t first_index = 0;             // the index handed to the first client's script
};

struct run_summary {
  std::uint64_t started = 0;
  std::uint64_t finished = 0;
  std::chrono::nanoseconds elapsed{};  // from the first connect to the last client's end
  bool stopped_by_time = false;
};

// The script of the client with this index.
using script_source = std::function<client_script(std::uint64_t index)>;
// How many clients should be in flight once this many have been started.
using concurrency_source = std::function<unsigned(std::uint64_t started)>;
// Called once per client when it ends.
using result_sink = std::function<void(std::uint64_t index, const client_script&, const client_result&)>;

// Runs clients until `limits.clients` have ended or the time limit stops new
// ones; clients already in flight then finish within their own limit, so the
// whole run ends by time_limit + client_limit. The number in flight starts at
// 16 and grows by one with each client that ends, up to what concurrency_for
// asks. Needs a file descriptor per client in flight (it raises its own soft
// limit to the hard one).
run_summary run_clients(const target& where, const run_limits& limits, const script_source& script_for,
                        const concurrency_source& concurrency_for, const result_sink& on_result);

// Options shared by the programs, read from "--name value" pairs.
bool parse_count(std::string_view text, std::uint64_t& value);

}  // namespace load
