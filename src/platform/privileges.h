// Least privilege: binding port 113 is the only thing the service ever needs a
// privilege for, so once its listener is ready it gives up every one it holds.
#pragma once

namespace platform {

// Gives up, for good, every privilege the process holds beyond those of its
// account; the account itself stays the same. Returns 0, or the system's error
// code when a step that should always work failed.
int drop_privileges();

}  // namespace platform
