// Internal to the POSIX network layer: the one poll(2) every wait of the service
// goes through, so that every wait also watches the wake-up source and serves the
// blocking hook.
#pragma once

#include <poll.h>

#include <cstddef>

namespace net::posix {

// The wake-up source that cancel_blocking_call() writes to: made at network
// start-up (0, or the system's error code), closed at shut-down.
int open_wake_source();
void close_wake_source();

enum class poll_status { ready, timed_out, interrupted, failed };

// The most sockets the resolver watches at once (c-ares' ARES_GETSOCK_MAXNUM).
inline constexpr std::size_t resolver_entries = 16;
// Entries poll_with_wake adds after the caller's: the wake-up source, the
// blocking hook's descriptor and the resolver's sockets. Callers pass an array
// with room for them.
inline constexpr std::size_t extra_entries = 2 + resolver_entries;

// poll(2) over fds[0..count), plus the wake-up source, the blocking hook and the
// resolver's sockets. The hook and the resolver are served whenever they are
// due, and the wait goes on until one of the caller's descriptors is ready or
// limit_ms (-1: no limit) has passed. A wake-up (which it drains), a signal or a
// lookup that has settled gives interrupted; an error other than EINTR gives
// failed.
poll_status poll_with_wake(pollfd* fds, std::size_t count, int limit_ms);

// The resolver's part of every poll (resolver_ares.cc). Writes the sockets of the
// lookups in flight into fds (room for resolver_entries), returns their count,
// and shortens limit_ms (-1: none) to when the resolver must act next: a retry,
// or a lookup's limit. Nothing, and no cost, when no lookup is in flight.
std::size_t add_resolver_entries(pollfd* fds, int& limit_ms);
// After the poll: lets the resolver read its answers and settle what is due.
// True when some lookup's result is waiting to be taken.
bool serve_resolver(const pollfd* fds, std::size_t count);

}  // namespace net::posix
