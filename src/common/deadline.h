// How long a wait may still last before its deadline: the one conversion every
// wait of the service makes (the loop's, a lookup's, the bus's at a stop).
#pragma once

#include <chrono>

namespace deadline {

using steady = std::chrono::steady_clock;

// Whole milliseconds left until the deadline, rounded up so that a wait that
// wakes a little early is not followed by a spin; 0 once it has passed.
inline int milliseconds_until(steady::time_point when) {
  steady::duration left = when - steady::now();
  if (left <= steady::duration::zero()) return 0;
  auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return milliseconds > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(milliseconds);
}

}  // namespace deadline
