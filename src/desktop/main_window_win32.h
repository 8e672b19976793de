// The hidden main window of the Windows program. It exists to own the tray icon
// and to take the request to stop: being closed (by another program, or when the
// user logs off), being destroyed, or the session ending. It is never shown. Its
// messages are dispatched only by pump_one_message, which the network layer calls
// while the service waits, so its procedure runs on the service's one thread.
#pragma once

#include <windows.h>

namespace desktop {

// The program's icon, icon resource 1, at the large size (32 by 32 at 100 %
// scaling), as the window class takes it; none when the program carries no icon.
HICON load_program_icon();

// The same icon at the size the notification area draws (the system's small-icon
// size, which grows with the display scaling), so the shell never scales the
// large one down into a blur; none when the program carries no icon.
HICON load_small_program_icon();

// Registers the window class "Wrenfold" and creates the main window, titled
// "Wrenfold". Null when either fails: the service then runs without the window,
// and nothing but ending the process stops it.
HWND create_main_window(HICON icon);

// Takes one waiting message of the thread, for any window, off the queue and
// dispatches it. True when there was one.
bool pump_one_message();

}  // namespace desktop
