// Test helper, a Windows program: asks Wrenfold's hidden main window to close, as
// another program does, or tells it that the session is ending.
//
//   close_window                 posts WM_CLOSE
//   close_window --end-session   posts WM_ENDSESSION, the session ending
//
// Waits up to 10 seconds for the window to appear. Once the message is posted it
// prints when, in milliseconds since 1970 (Wine's clock is the Linux one), so the
// test can time the stop from there, and exits with 0. Exit status 1 when no such
// window appeared, 2 when the message could not be posted, 3 on a bad command line.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

unsigned long long milliseconds_since_1970() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  ULARGE_INTEGER ticks;  // 100 ns since 1601
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  constexpr unsigned long long ticks_from_1601_to_1970 = 116444736000000000ULL;
  return (ticks.QuadPart - ticks_from_1601_to_1970) / 10000;
}

HWND wait_for_window() {
  constexpr int attempts = 200;
  constexpr DWORD pause_ms = 50;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (HWND window = FindWindowA("Wrenfold", "Wrenfold")) return window;
    Sleep(pause_ms);
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  UINT message = WM_CLOSE;
  WPARAM wparam = 0;
  if (argc == 2 && std::strcmp(argv[1], "--end-session") == 0) {
    message = WM_ENDSESSION;
    wparam = TRUE;
  } else if (argc != 1) {
    std::fputs("usage: close_window [--end-session]\n", stderr);
    return 3;
  }
  HWND window = wait_for_window();
  if (window == nullptr) {
    std::fputs("close_window: no window of class Wrenfold titled Wrenfold\n", stderr);
    return 1;
  }
  if (!PostMessageA(window, message, wparam, 0)) {
    std::fprintf(stderr, "close_window: PostMessageA failed with error %lu\n", GetLastError());
    return 2;
  }
  std::printf("%llu\n", milliseconds_since_1970());
  return 0;
}
