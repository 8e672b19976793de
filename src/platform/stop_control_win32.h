// The one way a stop is requested on Windows, whoever asks: the main window when
// it is destroyed or the session ends, or a console's Ctrl-C.
#pragma once

namespace platform {

// Sets the service loop's stop_requested and ends the wait in progress at once. Safe from the window
// procedure and from the thread a console control handler runs on.
void request_stop();

}  // namespace platform
