// The hidden main window of the Windows program. It exists to own the tray icon
// and to take the request to stop: being closed (by another program, or when the
// user logs off), being destroyed, or the session ending. It is never shown. Its
// messages are dispatched only by pump_one_message, which the network layer calls
// while the service waits, so its procedure runs on the service's one thread.
#pragma once

#include <windows.h>

namespace desktop {

// The program's icon, icon resource 1; none when the program carries no icon.
HICON load_program_icon();

// Registers the window class "Wrenfold" and creates the main window, titled
// "Wrenfold". Null when either fails: the service then runs without the window,
// and nothing but ending the process stops it.
HWND create_main_window(HICON icon);

// Takes one waiting message of the thread, for any window, off the queue and
// dispatches it. True when there was one.
bool pump_one_message();

}  // namespace desktop
