// Internal to the Windows network layer: the wake-up event that cancel_blocking_call
// sets, and the one wait every blocking call of the layer goes through, so that
// each of them also serves window messages and ends at once on a cancel.
// Winsock's own blocking hook and cancellation (WSASetBlockingHook,
// WSACancelBlockingCall) are accepted by current Windows and by Wine but do
// nothing, so neither can be relied on.
#pragma once

#include <windows.h>

#include <optional>

#include "common/deadline.h"

namespace net::win32 {

// The wake-up event, and the event the sockets of a wait signal: made at network
// start-up (0, or the system's error code), closed at shut-down.
int open_wait_events();
void close_wait_events();

enum class wake_status {
  signalled,  // the caller's handle
  woken,      // cancel_blocking_call(); the wake-up is used up
  timed_out,
  failed,
};

// Waits for the handle (none: only for the rest) until the deadline (none: no
// limit), serving the window messages that arrive meanwhile through the blocking
// hook, one message per call of the hook.
wake_status wait_serving_messages(HANDLE handle, std::optional<deadline::steady::time_point> until);

}  // namespace net::win32
