// Reverse lookups with c-ares, which is asynchronous by nature: its sockets and
// its next timeout join the one poll every wait of the service goes through
// (poll_with_wake), so a lookup never holds the thread. glibc's resolver offers
// nothing of the kind.
#include <ares.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/deadline.h"
#include "net/poll_posix.h"
#include "net/resolver.h"

namespace net {
namespace {

using deadline::milliseconds_until;
using deadline::steady;

static_assert(ARES_GETSOCK_MAXNUM <= posix::resolver_entries, "the poll has room for every resolver socket");

// One lookup. The id handed out is the slot's index. A slot is free again only
// when its result has been taken and c-ares is done with it, so a late answer
// from c-ares can never land in a lookup that has been handed out since.
struct lookup_slot {
  bool handed_out = false;    // started, result not yet taken
  bool settled = false;       // the result is ready to be taken
  bool ares_running = false;  // c-ares still holds the query, and will call on_host
  bool found = false;
  host_name_text name{};
  steady::time_point until{};  // settled without a name then, whatever c-ares is doing
};

// Owns a c-ares channel; destroying it ends every query still running.
class channel_handle {
 public:
  channel_handle() = default;
  channel_handle(const channel_handle&) = delete;
  channel_handle& operator=(const channel_handle&) = delete;
  ~channel_handle() { close(); }
  bool open(const std::string& servers) {
    ares_options options{};
    options.timeout = 2000;  // per try, in milliseconds with ARES_OPT_TIMEOUTMS
    options.tries = 2;
    if (ares_init_options(&channel_, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS) {
      channel_ = nullptr;
      return false;
    }
    if (!servers.empty() && ares_set_servers_ports_csv(channel_, servers.c_str()) != ARES_SUCCESS) {
      close();
      return false;
    }
    return true;
  }
  void close() {
    if (channel_ != nullptr) ares_destroy(channel_);  // calls on_host for each query still running
    channel_ = nullptr;
  }
  ares_channel get() const { return channel_; }

 private:
  ares_channel channel_ = nullptr;
};

// The resolver's whole state, made once at network start-up: making a channel
// reads the resolver configuration and allocates, which a lookup should not do
// each time. Fixed slots: a lookup allocates nothing of ours.
struct resolver_state {
  channel_handle channel;
  std::array<lookup_slot, lookup_capacity> slots{};
  std::size_t ares_queries = 0;  // slots with ares_running: nothing to poll for when 0
  std::size_t unsettled = 0;     // slots handed out and not settled: deadlines to watch
  int limit_ms = 5000;
};

resolver_state resolver;

void settle(lookup_slot& slot, bool found) {
  if (slot.settled || !slot.handed_out) return;
  slot.settled = true;
  slot.found = found;
  --resolver.unsettled;
}

void on_host(void* argument, int status, int /*timeouts*/, hostent* host) {
  auto& slot = *static_cast<lookup_slot*>(argument);
  slot.ares_running = false;
  --resolver.ares_queries;
  if (slot.settled || !slot.handed_out) return;  // the limit came first: the answer is too late
  bool found = false;
  if (status == ARES_SUCCESS && host != nullptr && host->h_name != nullptr) {
    std::size_t length = std::strlen(host->h_name);
    if (length < slot.name.size()) {
      std::memcpy(slot.name.data(), host->h_name, length + 1);
      found = true;
    }
  }
  settle(slot, found);
}

// Settles every lookup whose limit has passed; true when one did.
bool settle_overdue(steady::time_point now) {
  bool any = false;
  for (lookup_slot& slot : resolver.slots) {
    if (slot.handed_out && !slot.settled && now >= slot.until) {
      settle(slot, false);
      any = true;
    }
  }
  return any;
}

bool any_settled() {
  return std::any_of(resolver.slots.begin(), resolver.slots.end(),
                     [](const lookup_slot& slot) { return slot.handed_out && slot.settled; });
}

}  // namespace

namespace posix {

std::size_t add_resolver_entries(pollfd* fds, int& limit_ms) {
  if (resolver.unsettled == 0 && resolver.ares_queries == 0) return 0;
  // The earliest limit of a lookup still unsettled, and c-ares' own next timeout.
  steady::time_point earliest = steady::time_point::max();
  for (const lookup_slot& slot : resolver.slots) {
    if (slot.handed_out && !slot.settled) earliest = std::min(earliest, slot.until);
  }
  int wanted = earliest == steady::time_point::max() ? -1 : milliseconds_until(earliest);
  std::size_t count = 0;
  if (resolver.ares_queries > 0) {
    int cap = wanted < 0 ? resolver.limit_ms : wanted;
    timeval maximum{cap / 1000, (cap % 1000) * 1000};
    timeval room{};
    const timeval* next = ares_timeout(resolver.channel.get(), &maximum, &room);
    wanted = static_cast<int>(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);

    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(resolver.channel.get(), sockets, ARES_GETSOCK_MAXNUM);
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events != 0) fds[count++] = pollfd{sockets[i], events, 0};
    }
  }
  if (wanted >= 0 && (limit_ms < 0 || wanted < limit_ms)) limit_ms = wanted;
  return count;
}

bool serve_resolver(const pollfd* fds, std::size_t count) {
  if (resolver.unsettled == 0 && resolver.ares_queries == 0) return false;
  bool any_ready = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    any_ready = true;
    bool readable = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    bool writable = (fds[i].revents & POLLOUT) != 0;
    ares_process_fd(resolver.channel.get(), readable ? fds[i].fd : ARES_SOCKET_BAD,
                    writable ? fds[i].fd : ARES_SOCKET_BAD);
  }
  // Lets c-ares retry or give up on what timed out.
  if (!any_ready && resolver.ares_queries > 0) ares_process_fd(resolver.channel.get(), ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  settle_overdue(steady::now());
  return any_settled();
}

}  // namespace posix

bool start_resolver(const lookup_options& options) {
  if (resolver.channel.get() != nullptr) return true;
  if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) return false;
  resolver.limit_ms = options.limit_ms;
  // Without a channel no lookup starts, and the log names clients by address.
  resolver.channel.open(options.servers);
  return true;
}

void stop_resolver() {
  resolver.channel.close();
  resolver.slots = {};
  resolver.ares_queries = 0;
  resolver.unsettled = 0;
  ares_library_cleanup();
}

std::optional<lookup_id> start_reverse_lookup(const ip_address& address) {
  if (resolver.channel.get() == nullptr) return std::nullopt;
  auto free_slot = std::find_if(resolver.slots.begin(), resolver.slots.end(),
                                [](const lookup_slot& slot) { return !slot.handed_out && !slot.ares_running; });
  if (free_slot == resolver.slots.end()) return std::nullopt;
  lookup_slot& slot = *free_slot;
  slot = lookup_slot{.handed_out = true, .ares_running = true};
  slot.until = steady::now() + std::chrono::milliseconds(resolver.limit_ms);
  ++resolver.unsettled;
  ++resolver.ares_queries;
  // The bytes in network order are what in_addr and in6_addr hold. c-ares may
  // call on_host before this returns (a query it cannot even send).
  const int family = address.family() == address_family::ipv4 ? AF_INET : AF_INET6;
  const std::span<const std::uint8_t> bytes = address.bytes();
  ares_gethostbyaddr(resolver.channel.get(), bytes.data(), static_cast<int>(bytes.size()), family, on_host, &slot);
  return static_cast<lookup_id>(free_slot - resolver.slots.begin());
}

bool next_settled_lookup(settled_lookup& settled) {
  if (resolver.unsettled > 0) settle_overdue(steady::now());
  for (std::size_t id = 0; id < resolver.slots.size(); ++id) {
    lookup_slot& slot = resolver.slots[id];
    if (!slot.handed_out || !slot.settled) continue;
    settled.id = id;
    settled.found = slot.found;
    if (slot.found) settled.name = slot.name;
    slot.handed_out = false;  // free once c-ares is done with it too
    return true;
  }
  return false;
}

}  // namespace net
