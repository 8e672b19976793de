// The request to stop: SIGTERM (kill, systemctl stop, logging out), SIGINT
// (Ctrl-C) and SIGHUP (the terminal went away).
#pragma once

namespace desktop {

// From now on each of those signals sets stop_requested and ends the wait in
// progress at once, so the loop stops at the top of its next pass; before the
// loop starts, the service finds the request and shuts down without serving.
// SIGPIPE is ignored: a write to a closed pipe (the usage text piped to a
// program that has gone) fails instead of killing the process. Installed first
// thing, so that every way out has exit status 1.
void install_stop_control();

}  // namespace desktop
