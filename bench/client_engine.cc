/*
 * Runs many scripted loopback clients on one thread. run_clients raises the descriptor limit and
 * hands the caller's target, limits and callbacks to an engine. The engine's run loop starts
 * clients while its window allows, waits on epoll and fires due timers. Each client lives in a
 * reusable slot of clients_. Its epoll key and timers carry the slot and a generation that finish
 * bumps, so events and timers left over from an ended client are dropped. A client moves from
 * connecting to sending, then to reading or silent, and finish closes it, reports it to the sink
 * and frees its slot.
 */
#include "client_engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <queue>
#include <vector>

namespace load {

std::optional<target> loopback_target(std::string_view address, std::uint16_t port, std::string& why) {
  std::string text(address);
  target result;
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) != 127) {
      why = text + " is not a loopback address (127.0.0.0/8)";
      return std::nullopt;
    }
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr = v4;
    std::memcpy(&result.address, &in, sizeof in);
    result.length = sizeof in;
    return result;
  }
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (std::memcmp(&v6, &in6addr_loopback, sizeof v6) != 0) {
      why = text + " is not the loopback address ::1";
      return std::nullopt;
    }
    sockaddr_in6 in{};
    in.sin6_family = AF_INET6;
    in.sin6_port = htons(port);
    in.sin6_addr = v6;
    std::memcpy(&result.address, &in, sizeof in);
    result.length = sizeof in;
    return result;
  }
  why = "cannot read " + text + " as a numeric IPv4 or IPv6 address";
  return std::nullopt;
}

// Gives the name used in reports; a value outside the enum falls through to "?".
const char* outcome_name(outcome result) {
  switch (result) {
    case outcome::ok: return "ok";
    case outcome::wrong_reply: return "wrong_reply";
    case outcome::reset: return "reset";
    case outcome::refused: return "refused";
    case outcome::connect_failed: return "connect_failed";
    case outcome::timed_out: return "timed_out";
  }
  return "?";
}

// True only when from_chars consumes every character as digits, so "12x", "", "-1" and values past
// the 64-bit range all fail. On false, value may still have been written, as "12x" leaves 12.
bool parse_count(std::string_view text, std::uint64_t& value) {
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end && !text.empty();
}

namespace {

// Bytes kept of what a server sends one client. A reply is well under this;
// anything longer is wrong whatever it holds.
constexpr std::size_t received_cap = 4096;
// The most ready events taken from one epoll_wait; any more stay ready for the next round of the
// loop.
constexpr int events_per_wait = 512;

// A client is connecting until connect resolves and sending while the request goes out. It is
// reading once the request is out, and silent for the silence_then_close ending until its timer
// fires.
enum class phase { connecting, sending, reading, silent };

// One reusable slot of clients_. generation is bumped by finish and stamped into the epoll key and
// every timer, so an event or timer from the slot's earlier client no longer matches. index is the
// number handed to the script source and to the result sink.
struct client {
  int fd = -1;
  bool active = false;
  std::uint32_t generation = 0;
  std::uint32_t watched_events = 0;  // 0: not in the epoll set yet
  std::uint64_t index = 0;
  client_script script;
  phase state = phase::connecting;
  std::size_t sent = 0;
  client_result result;
  steady::time_point started;
};

// next_step resumes a byte-at-a-time request or ends a silence; limit is the client's deadline and
// resets it.
enum class timer_kind : std::uint8_t { next_step, limit };

// Timers are never cancelled: one that fires for a client that has since ended
// (its generation moved on) is dropped.
struct timer {
  steady::time_point when;
  std::uint32_t slot;
  std::uint32_t generation;
  timer_kind kind;
  // Ordered by due time so that, under std::greater, the queue's top is the earliest timer.
  bool operator>(const timer& other) const { return when > other.when; }
};

// Holds references to the caller's target, limits and callbacks, so they must outlive run;
// run_clients builds it and runs it within one call.
class engine {
 public:
  // If epoll_create1 fails, epoll_ is negative and run returns an empty summary without starting
  // any client.
  engine(const target& where, const run_limits& limits, const script_source& script_for,
         const concurrency_source& concurrency_for, const result_sink& on_result)
      : where_(where), limits_(limits), script_for_(script_for), concurrency_for_(concurrency_for),
        on_result_(on_result), epoll_(epoll_create1(EPOLL_CLOEXEC)) {}
  engine(const engine&) = delete;
  engine& operator=(const engine&) = delete;
  // Closes any client descriptor still open, then the epoll descriptor.
  ~engine() {
    for (client& each : clients_) {
      if (each.fd >= 0) close(each.fd);
    }
    if (epoll_ >= 0) close(epoll_);
  }

  run_summary run();

 private:
  // Generation goes in the high 32 bits and slot in the low ones: slot 3 of generation 2 gives
  // 0x0000000200000003, which on_event splits back.
  static std::uint64_t epoll_key(std::uint32_t slot, std::uint32_t generation) {
    return (std::uint64_t{generation} << 32) | slot;
  }
  // The slot is the client's position in clients_, found from its address, so each must be an
  // element of that vector.
  std::uint32_t slot_of(const client& each) const { return static_cast<std::uint32_t>(&each - clients_.data()); }

  void start_client();
  void on_event(std::uint64_t key, std::uint32_t events);
  void on_connect_done(client& each);
  void on_connected(client& each);
  void send_more(client& each);
  void after_request(client& each);
  void read_available(client& each);
  void end_silence(client& each);
  void fire_due_timers();
  void watch(client& each, std::uint32_t events);
  void schedule(client& each, steady::time_point when, timer_kind kind);
  void finish(client& each, outcome result);
  void reset_and_finish(client& each, outcome result);
  int wait_timeout_ms() const;
  std::uint64_t allowed_in_flight() const;

  const target& where_;
  const run_limits& limits_;
  const script_source& script_for_;
  const concurrency_source& concurrency_for_;
  const result_sink& on_result_;
  int epoll_;
  std::vector<client> clients_;
  std::vector<std::uint32_t> free_slots_;
  std::priority_queue<timer, std::vector<timer>, std::greater<>> timers_;
  std::uint64_t in_flight_ = 0;
  run_summary summary_;
};

// Lifts the soft open-file limit to the hard one so that many clients can be in flight. A failure
// is ignored, and clients past the old limit then end as connect_failed when socket fails.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Each round starts clients while starting time is left, clients remain and the window allows,
// then waits for events and fires due timers. The run ends once nothing is in flight.
// stopped_by_time is set only when time ran out with clients still unstarted.
run_summary engine::run() {
  if (epoll_ < 0) return summary_;
  const steady::time_point first_start = steady::now();
  const steady::time_point stop_starting = first_start + limits_.time_limit;
  epoll_event events[events_per_wait];
  while (true) {
    const bool time_left = steady::now() < stop_starting;
    while (time_left && summary_.started < limits_.clients && in_flight_ < allowed_in_flight()) {
      start_client();
    }
    if (in_flight_ == 0) {
      summary_.stopped_by_time = !time_left && summary_.started < limits_.clients;
      break;
    }
    // A failed wait (-1, as when a signal interrupts it) handles no events; timers still fire and
    // the loop goes round again.
    int ready = epoll_wait(epoll_, events, events_per_wait, wait_timeout_ms());
    for (int i = 0; i < ready; ++i) on_event(events[i].data.u64, events[i].events);
    fire_due_timers();
  }
  summary_.elapsed = steady::now() - first_start;
  return summary_;
}

// Opening hundreds of connections in one burst would overflow any listen queue
// of 20 before the server could take a single one, and the clients caught in
// the overflow wait for the kernel's retries (1 s, 3 s, 7 s...) while fresh
// ones get in. So the number in flight starts low and grows by one for each
// client that ends, as TCP's slow start does, up to the number asked for.
std::uint64_t engine::allowed_in_flight() const {
  constexpr std::uint64_t initial_window = 16;
  // With concurrency_for giving 100, the window allows 16 at first and 66 after 50 have finished.
  // From 84 finished on, it allows the full 100.
  return std::min<std::uint64_t>(concurrency_for_(summary_.started), initial_window + summary_.finished);
}

int engine::wait_timeout_ms() const {
  // With no timer pending, the wait still ends within a second, so the loop can recheck the time
  // limit.
  if (timers_.empty()) return 1000;
  auto until = timers_.top().when - steady::now();
  if (until <= steady::duration::zero()) return 0;
  // Rounded up, so that a wait never ends just before its timer is due.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until).count());
}

// Takes a free slot, growing clients_ by one when none is free, and resets the slot's per-client
// state. generation is left as finish set it, so stale keys keep failing. The client counts as
// started and in flight before its socket exists, so a socket or connect failure goes through
// finish like any other end.
void engine::start_client() {
  if (free_slots_.empty()) {
    free_slots_.push_back(static_cast<std::uint32_t>(clients_.size()));
    clients_.emplace_back();
  }
  client& each = clients_[free_slots_.back()];
  free_slots_.pop_back();
  each.active = true;
  each.watched_events = 0;
  each.index = limits_.first_index + summary_.started;
  each.script = script_for_(each.index);
  each.state = phase::connecting;
  each.sent = 0;
  each.result = client_result{};
  each.started = steady::now();
  ++summary_.started;
  ++in_flight_;

  const auto family = reinterpret_cast<const sockaddr*>(&where_.address)->sa_family;
  each.fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (each.fd < 0) {
    finish(each, outcome::connect_failed);
    return;
  }
  int on = 1;
  // Byte-at-a-time clients must put each byte on the wire by itself.
  setsockopt(each.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // The deadline is set before connect so that a connection that never completes still ends as
  // timed_out. If the client ends sooner, its bumped generation turns this timer into a no-op.
  schedule(each, each.started + limits_.client_limit, timer_kind::limit);
  // Over loopback, connect may complete at once. EINPROGRESS means waiting for writability, which
  // on_connect_done then checks; any other error ends the client here.
  if (connect(each.fd, reinterpret_cast<const sockaddr*>(&where_.address), where_.length) == 0) {
    watch(each, EPOLLIN);
    on_connected(each);
  } else if (errno == EINPROGRESS) {
    watch(each, EPOLLOUT);
  } else {
    finish(each, errno == ECONNREFUSED ? outcome::refused : outcome::connect_failed);
  }
}

// Drops events whose slot or generation no longer belongs to an active client. Any event while
// connecting means connect has resolved, one way or the other.
void engine::on_event(std::uint64_t key, std::uint32_t events) {
  const auto slot = static_cast<std::uint32_t>(key & 0xffffffffU);
  const auto generation = static_cast<std::uint32_t>(key >> 32);
  if (slot >= clients_.size()) return;
  client& each = clients_[slot];
  if (!each.active || each.generation != generation) return;
  if (each.state == phase::connecting) {
    on_connect_done(each);
    return;
  }
  if ((events & EPOLLOUT) != 0 && each.state == phase::sending) {
    send_more(each);
    // send_more can end the client, through a reset ending or a read that found the close, and its
    // descriptor is then already closed.
    if (!each.active) return;
  }
  // EPOLLHUP and EPOLLERR go to the read too, where recv reports the close or the error.
  if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) read_available(each);
}

void engine::on_connect_done(client& each) {
  int error = 0;
  socklen_t length = sizeof error;
  // SO_ERROR holds connect's result: 0 on success, otherwise the error, such as ECONNREFUSED when
  // nothing listens.
  if (getsockopt(each.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == 0) {
    watch(each, EPOLLIN);
    on_connected(each);
  } else {
    finish(each, error == ECONNREFUSED ? outcome::refused : outcome::connect_failed);
  }
}

void engine::on_connected(client& each) {
  // A reset straight after connecting counts as ok, since the script expects nothing back.
  if (each.script.reset_on_connect) {
    reset_and_finish(each, outcome::ok);
    return;
  }
  each.state = phase::sending;
  send_more(each);
}

// With a byte gap, one byte goes per call and a next_step timer brings the next. Otherwise the
// rest goes at once, looping over partial sends. Only EPOLLIN is watched between bytes, so an
// early reply or close is still read. An 8-byte request with a 10 ms gap takes about 70 ms: seven
// gaps.
void engine::send_more(client& each) {
  const std::string& request = each.script.request;
  const bool by_bytes = each.script.byte_gap.count() > 0;
  while (each.sent < request.size()) {
    const std::size_t chunk = by_bytes ? 1 : request.size() - each.sent;
    ssize_t sent = send(each.fd, request.data() + each.sent, chunk, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      // The send buffer is full, so writability is watched as well and sending resumes when
      // on_event sees EPOLLOUT.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        watch(each, EPOLLIN | EPOLLOUT);
        return;
      }
      // The server has closed or reset: whatever it sent is judged when the close is read.
      each.state = phase::reading;
      watch(each, EPOLLIN);
      read_available(each);
      return;
    }
    each.sent += static_cast<std::size_t>(sent);
    if (by_bytes && each.sent < request.size()) {
      watch(each, EPOLLIN);
      schedule(each, steady::now() + each.script.byte_gap, timer_kind::next_step);
      return;
    }
  }
  // The whole request is out, so writability no longer matters.
  watch(each, EPOLLIN);
  after_request(each);
}

void engine::after_request(client& each) {
  // The reading endings only switch phase and wait for epoll to report the reply or the close. The
  // reset ending counts as ok at once, and silence schedules the timer that end_silence answers.
  switch (each.script.then) {
    case ending::read_to_close:
      each.state = phase::reading;
      return;
    case ending::half_close_then_read:
      shutdown(each.fd, SHUT_WR);
      each.state = phase::reading;
      return;
    case ending::reset:
      reset_and_finish(each, outcome::ok);
      return;
    case ending::silence_then_close:
      each.state = phase::silent;
      schedule(each, steady::now() + each.script.silence, timer_kind::next_step);
      return;
  }
}

// Drains the socket until it would block, keeping at most received_cap bytes, so an over-long
// reply can never equal expected. On a close, the client is ok only when the bytes match expected
// exactly and it was not silent. On any other recv error it is a reset, unless the whole non-empty
// reply had already come.
void engine::read_available(client& each) {
  char buffer[2048];
  while (true) {
    ssize_t count = recv(each.fd, buffer, sizeof buffer, 0);
    if (count > 0) {
      std::string& received = each.result.received;
      const std::size_t room = received_cap - std::min(received_cap, received.size());
      received.append(buffer, std::min(static_cast<std::size_t>(count), room));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    const bool whole_reply = each.result.received == each.script.expected;
    if (count == 0) {
      each.result.server_closed = true;
      // A silent client is owed nothing, least of all a close.
      finish(each, whole_reply && each.state != phase::silent ? outcome::ok : outcome::wrong_reply);
    } else {
      // A reset after the whole reply only means the server closed with bytes of
      // ours unread, as when it answers at a CR whose LF comes after.
      bool answered = whole_reply && !each.script.expected.empty() && each.state != phase::silent;
      finish(each, answered ? outcome::ok : outcome::reset);
    }
    return;
  }
}

// Reads anything pending first; a server close found there finishes the client as wrong_reply,
// since it is still silent. Otherwise the client ends with a plain close, ok when what arrived
// matches expected.
void engine::end_silence(client& each) {
  read_available(each);
  if (!each.active) return;
  finish(each, each.result.received == each.script.expected ? outcome::ok : outcome::wrong_reply);
}

void engine::fire_due_timers() {
  // now is taken once, so timers that fall due while these run wait for the next round.
  const steady::time_point now = steady::now();
  while (!timers_.empty() && timers_.top().when <= now) {
    const timer due = timers_.top();
    timers_.pop();
    client& each = clients_[due.slot];
    // A timer for an ended client, or for a later client in the same slot, is dropped.
    if (!each.active || each.generation != due.generation) continue;
    if (due.kind == timer_kind::limit) {
      reset_and_finish(each, outcome::timed_out);
    } else if (each.state == phase::sending) {
      send_more(each);
    } else if (each.state == phase::silent) {
      end_silence(each);
    }
  }
}

void engine::watch(client& each, std::uint32_t events) {
  // Skips the epoll_ctl call when nothing changes. A new descriptor starts at 0, so its first call
  // adds it and later calls modify it.
  if (each.watched_events == events) return;
  epoll_event change{};
  change.events = events;
  change.data.u64 = epoll_key(slot_of(each), each.generation);
  epoll_ctl(epoll_, each.watched_events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, each.fd, &change);
  each.watched_events = events;
}

void engine::schedule(client& each, steady::time_point when, timer_kind kind) {
  // Timers are only pushed; stale ones are filtered out when they fire.
  timers_.push(timer{when, slot_of(each), each.generation, kind});
}

// Order matters. The bumped generation makes events and timers still queued for this client miss,
// and the lower in_flight_ lets run start another client. The slot goes back on the free list
// last, after the sink has seen the result.
void engine::finish(client& each, outcome result) {
  each.result.result = result;
  each.result.took = steady::now() - each.started;
  if (each.fd >= 0) close(each.fd);  // also leaves the epoll set
  each.fd = -1;
  each.active = false;
  ++each.generation;
  --in_flight_;
  ++summary_.finished;
  on_result_(each.index, each.script, each.result);
  free_slots_.push_back(slot_of(each));
}

void engine::reset_and_finish(client& each, outcome result) {
  // Without a socket there is nothing to reset, and the client just finishes.
  if (each.fd >= 0) {
    // A zero linger turns the close into a reset.
    linger abrupt{1, 0};
    setsockopt(each.fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
  }
  finish(each, result);
}

}  // namespace

// Raises the descriptor limit first, then runs one engine until no client is left in flight.
run_summary run_clients(const target& where, const run_limits& limits, const script_source& script_for,
                        const concurrency_source& concurrency_for, const result_sink& on_result) {
  raise_descriptor_limit();
  engine clients(where, limits, script_for, concurrency_for, on_result);
  return clients.run();
}

}  // namespace load
