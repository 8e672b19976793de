// The service's status for its session manager: systemd's notification socket,
// when NOTIFY_SOCKET names one. Without it these do nothing. None of them ever
// waits: a message the manager cannot take at once is dropped.
#pragma once

#include <string_view>

namespace desktop {

// Whether NOTIFY_SOCKET names a manager to tell: read once, at the first ask.
bool service_manager_listens();

void report_ready(std::string_view status);
void report_status(std::string_view status);
void report_stopping();

}  // namespace desktop
