// Internal to the Windows network layer: the blocking call a reverse lookup
// makes on its helper thread, which tests replace with one that hangs, and the
// limit of the lookups in flight, which every wait keeps.
#pragma once

#include <optional>

#include "common/deadline.h"
#include "net/resolver.h"

namespace net::win32 {

using blocking_lookup = bool (*)(const ip_address& address, host_name_text& name);

// Every later lookup makes this call; nullptr puts the system's resolver back.
void set_blocking_lookup(blocking_lookup lookup);

// Helper threads that have not yet returned, their wake-up sent or not (tests wait
// for none to be left, so that no late wake-up cuts a later test's wait short).
int helpers_still_running();

// When the earliest lookup still unsettled reaches its limit, if any: a wait
// ends then, so that its entry is written on time.
std::optional<deadline::steady::time_point> next_lookup_limit();

}  // namespace net::win32
