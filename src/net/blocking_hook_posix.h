// The work the thread must keep doing while it waits on the network, as the POSIX
// network layer serves it: the desktop's bus connection, a descriptor to watch
// beside the sockets. Every wait of this layer (the service loop's one wait, which
// also drives the reverse lookups) watches the hook's descriptor and serves the
// hook when it is due, then goes on waiting for what it was waiting for.
#pragma once

namespace net {

struct blocking_hook {
  struct watch {
    int descriptor = -1;  // -1: nothing to watch
    short events = 0;     // for poll(2)
    int limit_ms = -1;    // serve within this long even if nothing arrives; -1: no limit
  };
  watch (*prepare)() = nullptr;  // asked afresh before every poll
  void (*serve)() = nullptr;     // after every poll; must not block
};

// Installs the hook every later wait serves; one at a time.
void set_blocking_hook(const blocking_hook& hook);
void unhook_blocking_hook();

}  // namespace net
