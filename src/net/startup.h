// Starting and ending the network layer, once each, around everything else the
// service does on the network.
#pragma once

namespace net {

enum class startup_failure {
  none,
  library_unavailable,  // the platform's socket library (or what it needs) cannot start
  wrong_version,        // it started, but not in the version the service needs; already shut down
};

struct startup_result {
  startup_failure failure = startup_failure::none;
  int error = 0;  // the system's error code, when it gave one
};

// Starts the network layer. Calling it again once it has started is harmless.
startup_result startup();
// Ends what startup began.
void cleanup();

}  // namespace net
