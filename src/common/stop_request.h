// The request to stop: set by the desktop (a stop signal, the main window closed),
// looked at by the service loop at the top of each pass.
#pragma once

#include <atomic>

// Set from a signal handler or a window procedure, so it must be lock-free.
extern std::atomic<bool> stop_requested;
static_assert(std::atomic<bool>::is_always_lock_free, "stop_requested is set from a signal handler");
