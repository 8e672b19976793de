// Least privilege: binding port 113 is the only thing the service ever needs a
// privilege for, so once its listener is ready it gives up every one it holds.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Gives up, for good, every privilege the process holds beyond those of its
// account; the account itself stays the same. Only what is held is given up, so
// a process that holds nothing (a sandbox may even forbid the calls) has nothing
// to report. Returns 0, or the system's error code when something held could not
// be given up and is kept.
int drop_privileges();

// What the account itself still allows once every other privilege is gone, and
// the better ways to run, as one line for standard error; empty when the account
// is an ordinary one. The program's name is as it was started.
std::string account_privilege_notice(std::string_view program);

}  // namespace platform
