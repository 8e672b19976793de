// The POSIX network layer needs no library start-up of its own: only the wake-up
// source that lets a stop end any wait, and the resolver's channel.
#include <cerrno>

#include "net/poll_posix.h"
#include "net/resolver.h"
#include "net/startup.h"

namespace net {

startup_result startup() {
  if (int error = posix::open_wake_source(); error != 0) return {startup_failure::library_unavailable, error};
  if (!start_resolver()) {
    posix::close_wake_source();
    return {startup_failure::library_unavailable, ENOMEM};
  }
  return {};
}

void cleanup() {
  stop_resolver();
  posix::close_wake_source();
}

}  // namespace net
