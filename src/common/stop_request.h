// Where a request to stop goes. The service loop owns its flag, stop_requested,
// and its stop() call; a signal handler, a console handler or a window procedure
// cannot be handed the loop, so they reach its flag through here. A request that
// comes before the loop exists (during start-up) is kept here and passed on when
// the loop's flag is routed in, so that it is not lost.
#pragma once

#include <atomic>

// Sets the flag stop requests are routed to now. Async-signal-safe and safe from
// any thread: it loads one lock-free atomic pointer and stores to one atomic flag.
// Waking the wait in progress is the caller's (net::cancel_blocking_call()).
void deliver_stop_request();

// Routes stop requests to `flag` for the life of the object, and sets `flag` at
// once when a request has come while no route was there. One route at a time.
class stop_route {
 public:
  explicit stop_route(std::atomic<bool>& flag);
  stop_route(const stop_route&) = delete;
  stop_route& operator=(const stop_route&) = delete;
  ~stop_route();
};

static_assert(std::atomic<bool>::is_always_lock_free, "a stop is requested from a signal handler");
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free, "a stop is requested from a signal handler");
