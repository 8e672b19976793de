// Internal to the Windows network layer: the blocking call a reverse lookup
// makes on its helper thread, which tests replace with one that hangs.
#pragma once

#include "net/resolver.h"

namespace net::win32 {

using blocking_lookup = bool (*)(const ip_address& address, host_name_text& name);

// Every later lookup makes this call; nullptr puts the system's resolver back.
void set_blocking_lookup(blocking_lookup lookup);

}  // namespace net::win32
