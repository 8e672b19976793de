// The wait of the Windows network layer: the sockets of the read set and the
// thread's message queue at once, so that window messages are served while the
// service waits. The sockets signal one event (WSAEventSelect), and
// MsgWaitForMultipleObjectsEx waits for it, the wake-up event and the queue.
//
// The network events only say that something happened: FD_READ is signalled
// again only after a recv, FD_ACCEPT after an accept. Which sockets are readable
// is therefore always asked of select, with no wait, before blocking and after
// every signal; a client whose data came with its connection, accepted in one
// pass and read in the next, is found at once that way.
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>

#include "common/deadline.h"
#include "net/blocking_hook_win32.h"
#include "net/resolver_win32.h"
#include "net/socket.h"
#include "net/wait.h"
#include "net/wake_win32.h"

namespace net {
namespace {

// Set from a console control handler's thread as well as the service's.
std::atomic<HANDLE> wake_event{nullptr};
// Signalled by the sockets of the waits; only the service thread touches it.
HANDLE socket_event = nullptr;
blocking_hook installed_hook = nullptr;

// Messages already waiting are served before a wait looks at its sockets at
// all: under steady traffic the sockets are ready at every wait, and a close
// request to the window must still get in. Bounded, in case a window procedure
// keeps posting to itself.
constexpr int messages_served_before_a_wait = 64;

void serve_waiting_messages() {
  for (int i = 0; i < messages_served_before_a_wait && installed_hook != nullptr && installed_hook(); ++i) {
  }
}

// Winsock's select over the set, without waiting: the count of readable sockets, each
// marked in `readable`, or -1 when select refused.
int select_now(const std::array<socket_id, read_set_capacity>& sockets, std::size_t count,
               std::array<bool, read_set_capacity>& readable) {
  static_assert(FD_SETSIZE >= read_set_capacity);
  fd_set set;
  FD_ZERO(&set);
  for (std::size_t i = 0; i < count; ++i) FD_SET(sockets[i], &set);
  timeval no_wait{0, 0};
  int ready = select(0, &set, nullptr, nullptr, &no_wait);
  if (ready <= 0) return ready;
  for (std::size_t i = 0; i < count; ++i) readable[i] = FD_ISSET(sockets[i], &set) != 0;
  return ready;
}

// A read set may be empty (no clients, and the listener resting after a failed
// accept); select refuses an empty set.
wait_status wait_for_nothing(std::optional<deadline::steady::time_point> until) {
  switch (win32::wait_serving_messages(nullptr, until)) {
    case win32::wake_status::woken: return wait_status::interrupted;
    case win32::wake_status::failed: return wait_status::failed;
    default: return wait_status::timed_out;
  }
}

}  // namespace

namespace win32 {

int open_wait_events() {
  if (wake_event.load() != nullptr) return 0;
  // Auto-reset: a wake-up ends one wait, the one in progress or else the next.
  HANDLE wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (wake == nullptr) return static_cast<int>(GetLastError());
  HANDLE sockets = WSACreateEvent();
  if (sockets == WSA_INVALID_EVENT) {
    int error = WSAGetLastError();
    CloseHandle(wake);
    return error;
  }
  socket_event = sockets;
  wake_event.store(wake);
  return 0;
}

void close_wait_events() {
  if (HANDLE wake = wake_event.exchange(nullptr); wake != nullptr) CloseHandle(wake);
  if (socket_event != nullptr) WSACloseEvent(socket_event);
  socket_event = nullptr;
}

wake_status wait_serving_messages(HANDLE handle, std::optional<deadline::steady::time_point> until) {
  HANDLE handles[2] = {wake_event.load(), handle};
  const DWORD count = handle != nullptr ? 2 : 1;
  for (;;) {
    const DWORD limit = until ? static_cast<DWORD>(deadline::milliseconds_until(*until)) : INFINITE;
    // Without a hook nobody takes messages off the queue, and a wait for them
    // would return at once again and again.
    const DWORD woke = installed_hook != nullptr
                           ? MsgWaitForMultipleObjectsEx(count, handles, limit, QS_ALLINPUT, MWMO_INPUTAVAILABLE)
                           : WaitForMultipleObjects(count, handles, FALSE, limit);
    if (woke == WAIT_OBJECT_0) return wake_status::woken;
    if (woke == WAIT_OBJECT_0 + 1 && count == 2) return wake_status::signalled;
    if (woke == WAIT_TIMEOUT) return wake_status::timed_out;
    if (woke != WAIT_OBJECT_0 + count || installed_hook == nullptr) return wake_status::failed;
    installed_hook();
    // Messages that never stop coming must not stretch the wait past its limit.
    if (until && deadline::steady::now() >= *until) return wake_status::timed_out;
  }
}

}  // namespace win32

void cancel_blocking_call() {
  if (HANDLE wake = wake_event.load(); wake != nullptr) SetEvent(wake);
}

void rest_after_failure() {
  const deadline::steady::time_point until = deadline::steady::now() + std::chrono::milliseconds(250);
  // A wake-up cuts the rest short, and is put back so that it still ends the
  // next wait, as it would have without the rest.
  if (win32::wait_serving_messages(nullptr, until) == win32::wake_status::woken) cancel_blocking_call();
}

void set_blocking_hook(blocking_hook hook) {
  installed_hook = hook;
}

void unhook_blocking_hook() {
  installed_hook = nullptr;
}

wait_status wait_readable(read_set& set, int limit_ms) {
  std::optional<deadline::steady::time_point> own_until;
  if (limit_ms >= 0) own_until = deadline::steady::now() + std::chrono::milliseconds(limit_ms);
  // The wait ends at its own limit, or earlier at the limit of a lookup in
  // flight, whose entry is then due: that end counts as interrupted, not timed out.
  std::optional<deadline::steady::time_point> until = own_until;
  if (const auto lookup_limit = win32::next_lookup_limit(); lookup_limit && (!until || *lookup_limit < *until)) {
    until = lookup_limit;
  }
  auto wait_for_sockets = [&set, until] {
    for (std::size_t i = 0; i < set.count_; ++i) set.readable_[i] = false;
    serve_waiting_messages();
    if (set.count_ == 0) return wait_for_nothing(until);
    for (std::size_t i = 0; i < set.count_; ++i) {
      if (WSAEventSelect(set.sockets_[i], socket_event, FD_READ | FD_ACCEPT | FD_CLOSE) != 0) {
        return wait_status::failed;
      }
    }
    for (;;) {
      // Reset before asking select: whatever happens after the answer signals again.
      WSAResetEvent(socket_event);
      const int ready = select_now(set.sockets_, set.count_, set.readable_);
      if (ready < 0) return wait_status::failed;
      if (ready > 0) return wait_status::ready;
      switch (win32::wait_serving_messages(socket_event, until)) {
        case win32::wake_status::signalled: continue;
        case win32::wake_status::woken: return wait_status::interrupted;
        case win32::wake_status::timed_out: return wait_status::timed_out;
        case win32::wake_status::failed: return wait_status::failed;
      }
    }
  };
  const wait_status status = wait_for_sockets();
  if (status == wait_status::timed_out && until != own_until) return wait_status::interrupted;
  return status;
}

}  // namespace net
