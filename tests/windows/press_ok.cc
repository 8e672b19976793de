// Test helper, a Windows program: finds the message box titled "Wrenfold", prints
// its text on standard output and presses its OK button, as a user would.
// Waits up to 10 seconds for the box. Exit status 0 once OK is pressed, 1 when no
// box appeared.
#include <windows.h>

#include <cstdio>

int main() {
  constexpr int attempts = 200;
  constexpr DWORD pause_ms = 50;
  HWND box = nullptr;
  for (int attempt = 0; attempt < attempts && box == nullptr; ++attempt) {
    box = FindWindowA("#32770", "Wrenfold");  // the dialog class message boxes have
    if (box == nullptr) Sleep(pause_ms);
  }
  if (box == nullptr) {
    std::fputs("press_ok: no message box titled Wrenfold\n", stderr);
    return 1;
  }
  constexpr int message_text_id = 0xFFFF;  // the static control that holds a message box's text
  char text[1024] = "";
  GetDlgItemTextA(box, message_text_id, text, sizeof text);
  std::printf("%s\n", text);
  std::fflush(stdout);
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return 0;
}
