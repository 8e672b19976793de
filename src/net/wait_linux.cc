#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include "common/deadline.h"
#include "net/blocking_hook_posix.h"
#include "net/poll_posix.h"
#include "net/socket.h"
#include "net/wait.h"

namespace net {
namespace {

// The wake-up source: an eventfd that cancel_blocking_call() writes to. It is the
// only state of the layer, and it must be a plain descriptor number so that a
// signal handler can reach it.
volatile std::sig_atomic_t wake_descriptor = -1;

// What every wait serves besides its own descriptors; empty until the desktop starts.
blocking_hook installed_hook;

void drain_wake_descriptor() {
  std::uint64_t count = 0;
  while (read(wake_descriptor, &count, sizeof count) > 0) {
  }
}

}  // namespace

namespace posix {

int open_wake_source() {
  if (wake_descriptor >= 0) return 0;
  int descriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (descriptor < 0) return errno;
  wake_descriptor = descriptor;
  return 0;
}

void close_wake_source() {
  if (wake_descriptor < 0) return;
  close(wake_descriptor);
  wake_descriptor = -1;
}

}  // namespace posix

void cancel_blocking_call() {
  int saved_errno = errno;  // a signal handler must leave errno as it found it
  if (wake_descriptor >= 0) {
    std::uint64_t one = 1;
    ssize_t written = write(wake_descriptor, &one, sizeof one);
    (void)written;  // a full counter already wakes the wait
  }
  errno = saved_errno;
}

void rest_after_failure() {
  timespec pause{0, 250'000'000};
  nanosleep(&pause, nullptr);  // a signal ends it early, which is what we want
}

void set_blocking_hook(const blocking_hook& hook) {
  installed_hook = hook;
}

void unhook_blocking_hook() {
  installed_hook = blocking_hook{};
}

namespace posix {

poll_status poll_with_wake(pollfd* fds, std::size_t count, int limit_ms) {
  using deadline::milliseconds_until;
  const deadline::steady::time_point until = deadline::steady::now() + std::chrono::milliseconds(std::max(limit_ms, 0));
  for (;;) {
    // The caller's entries are followed by the wake-up source, the hook's, then the resolver's.
    fds[count] = pollfd{wake_descriptor, POLLIN, 0};
    blocking_hook::watch watch = installed_hook.prepare != nullptr ? installed_hook.prepare() : blocking_hook::watch{};
    std::size_t entries = count + 1;
    if (watch.descriptor >= 0) fds[entries++] = pollfd{watch.descriptor, watch.events, 0};
    int limit = limit_ms < 0 ? -1 : milliseconds_until(until);
    if (watch.limit_ms >= 0 && (limit < 0 || watch.limit_ms < limit)) limit = watch.limit_ms;
    const std::size_t resolver_at = entries;
    entries += add_resolver_entries(fds + resolver_at, limit);

    int ready = poll(fds, static_cast<nfds_t>(entries), limit);
    if (ready < 0) {
      if (errno != EINTR) return poll_status::failed;
      // A signal handler that cancels both interrupts poll and leaves a wake-up
      // behind; take it now, or it would cut the next wait short as well.
      drain_wake_descriptor();
      return poll_status::interrupted;
    }
    if (fds[count].revents != 0) {
      drain_wake_descriptor();
      return poll_status::interrupted;
    }
    if (installed_hook.serve != nullptr) installed_hook.serve();
    const bool lookup_settled = serve_resolver(fds + resolver_at, entries - resolver_at);
    if (std::any_of(fds, fds + count, [](const pollfd& entry) { return entry.revents != 0; })) {
      return poll_status::ready;
    }
    if (lookup_settled) return poll_status::interrupted;  // its entry is waiting to be written
    if (limit_ms >= 0 && milliseconds_until(until) == 0) return poll_status::timed_out;
  }
}

}  // namespace posix

wait_status wait_readable(read_set& set, int limit_ms) {
  pollfd fds[read_set_capacity + posix::extra_entries];
  for (std::size_t i = 0; i < set.count_; ++i) {
    fds[i] = pollfd{set.sockets_[i], POLLIN, 0};
    set.readable_[i] = false;
  }
  switch (posix::poll_with_wake(fds, set.count_, limit_ms)) {
    case posix::poll_status::interrupted: return wait_status::interrupted;
    case posix::poll_status::failed: return wait_status::failed;
    case posix::poll_status::timed_out: return wait_status::timed_out;
    case posix::poll_status::ready: break;
  }
  // A hang-up, an error or an invalid descriptor counts as readable, as select(2)
  // would say: the read that follows finds out what happened and releases the client.
  for (std::size_t i = 0; i < set.count_; ++i) {
    set.readable_[i] = fds[i].revents != 0;
  }
  return wait_status::ready;
}

}  // namespace net
