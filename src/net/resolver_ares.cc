// Reverse lookups with c-ares: the resolver's sockets are driven from our own
// poll, which also watches the wake-up source, so a lookup never blocks past its
// limit and a cancel ends it at once. glibc's resolver offers neither.
#include <ares.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/time.h>

#include <chrono>
#include <cstring>

#include "common/deadline.h"
#include "net/poll_posix.h"
#include "net/resolver.h"

namespace net {
namespace {

using deadline::milliseconds_until;
using deadline::steady;

struct lookup_state {
  bool done = false;
  bool found = false;
  host_name_text* name = nullptr;
};

void on_host(void* argument, int status, int /*timeouts*/, hostent* host) {
  auto* state = static_cast<lookup_state*>(argument);
  state->done = true;
  if (status != ARES_SUCCESS || host == nullptr || host->h_name == nullptr) return;
  std::size_t length = std::strlen(host->h_name);
  if (length >= state->name->size()) return;
  std::memcpy(state->name->data(), host->h_name, length + 1);
  state->found = true;
}

// Owns a c-ares channel; destroying it ends every query still running.
class channel_handle {
 public:
  channel_handle() = default;
  channel_handle(const channel_handle&) = delete;
  channel_handle& operator=(const channel_handle&) = delete;
  ~channel_handle() { close(); }
  bool open() {
    ares_options options{};
    options.timeout = 2000;  // per try, in milliseconds with ARES_OPT_TIMEOUTMS
    options.tries = 2;
    return ares_init_options(&channel_, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) == ARES_SUCCESS;
  }
  void close() {
    if (channel_ != nullptr) ares_destroy(channel_);
    channel_ = nullptr;
  }
  ares_channel get() const { return channel_; }

 private:
  ares_channel channel_ = nullptr;
};

// The channel of every lookup, made once at network start-up: making one reads
// the resolver configuration and allocates, which a lookup should not do each time.
channel_handle shared_channel;

// How long the next poll may last: until the resolver wants to retry, or the deadline.
int next_poll_limit(ares_channel channel, steady::time_point until) {
  int limit = milliseconds_until(until);
  timeval maximum{limit / 1000, (limit % 1000) * 1000};
  timeval room{};
  timeval* wanted = ares_timeout(channel, &maximum, &room);
  return static_cast<int>(wanted->tv_sec * 1000 + (wanted->tv_usec + 999) / 1000);
}

// Drives the channel until the lookup is done, the deadline passes or a wake-up
// comes. Whatever is still running is then cancelled, which calls on_host at once.
void run_lookup(ares_channel channel, const lookup_state& state, steady::time_point until) {
  while (!state.done && milliseconds_until(until) > 0) {
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    int wanted = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM + posix::extra_entries];
    std::size_t count = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(wanted, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(wanted, i)) events |= POLLOUT;
      if (events != 0) fds[count++] = pollfd{sockets[i], events, 0};
    }
    switch (posix::poll_with_wake(fds, count, next_poll_limit(channel, until))) {
      case posix::poll_status::interrupted:  // abandoned: a stop is on its way
      case posix::poll_status::failed:
        ares_cancel(channel);
        return;
      case posix::poll_status::timed_out:
        ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // lets it retry or give up
        break;
      case posix::poll_status::ready:
        for (std::size_t i = 0; i < count; ++i) {
          bool readable = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
          bool writable = (fds[i].revents & POLLOUT) != 0;
          ares_process_fd(channel, readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
        }
        break;
    }
  }
  if (!state.done) ares_cancel(channel);
}

}  // namespace

bool start_resolver() {
  if (shared_channel.get() != nullptr) return true;
  if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) return false;
  // Without a channel every lookup finds no name, and the log names clients by address.
  shared_channel.open();
  return true;
}

void stop_resolver() {
  shared_channel.close();
  ares_library_cleanup();
}

bool reverse_lookup(const ip_address& address, host_name_text& name, const lookup_options& options) {
  // Servers of its own (tests) take a channel of its own, which the shared one never sees.
  channel_handle own_channel;
  ares_channel channel = shared_channel.get();
  if (!options.servers.empty()) {
    if (!own_channel.open() || ares_set_servers_ports_csv(own_channel.get(), options.servers.c_str()) != ARES_SUCCESS) {
      return false;
    }
    channel = own_channel.get();
  }
  if (channel == nullptr) return false;

  lookup_state state{.name = &name};
  // The bytes in network order are what in_addr and in6_addr hold.
  const int family = address.family() == address_family::ipv4 ? AF_INET : AF_INET6;
  const std::span<const std::uint8_t> bytes = address.bytes();
  ares_gethostbyaddr(channel, bytes.data(), static_cast<int>(bytes.size()), family, on_host, &state);
  run_lookup(channel, state, steady::now() + std::chrono::milliseconds(options.limit_ms));
  return state.found;
}

}  // namespace net
