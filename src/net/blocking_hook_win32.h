// The work the thread must keep doing while it waits on the network, as Windows
// sees it: the window messages of the thread. Every wait of this layer, the
// service loop's and a reverse lookup's alike, serves them through the hook as
// they arrive, then goes on waiting for what it was waiting for.
#pragma once

namespace net {

// Takes one waiting message off the thread's queue and dispatches it; true when
// it did, false when the queue was empty.
using blocking_hook = bool (*)();

// Installs the hook every later wait serves; one at a time.
void set_blocking_hook(blocking_hook hook);
void unhook_blocking_hook();

}  // namespace net
