// The request to stop. On POSIX: SIGTERM (kill, systemctl stop, logging out),
// SIGINT (Ctrl-C) and SIGHUP (the terminal went away). On Windows: the hidden
// main window closed or destroyed, or the session ending (the window takes
// those once the desktop has started), and Ctrl-C or Ctrl-Break on a console.
#pragma once

namespace platform {

// From now on each of those requests sets the service loop's stop_requested (by
// way of common/stop_request.h) and ends the wait in progress at once, so the
// loop stops at the top of its next pass; a request that comes before the loop
// exists is kept, and the service shuts down without serving.
// On POSIX, SIGPIPE is ignored: a write to a closed pipe (the usage text piped
// to a program that has gone) fails instead of killing the process. Installed
// first thing, so that every way out has exit status 1.
void install_stop_control();

}  // namespace platform
