// A window of the tests' own that takes the part of the service's hidden main
// window: messages posted to it are counted by its window procedure, which
// dispatching through the blocking hook reaches; one kind of message cancels
// the network call in progress, as the main window's destruction does, and
// another posts itself again for good.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>

#include "net/blocking_hook_win32.h"
#include "net/wait.h"

namespace test_support {

inline constexpr UINT counted_message = WM_APP;
inline constexpr UINT cancelling_message = WM_APP + 1;
// Counted, and posted again at once: a queue that is never empty.
inline constexpr UINT reposting_message = WM_APP + 2;

// The hook as the desktop installs it: one message off the queue, translated
// and dispatched to its window procedure.
inline bool pump_one_message() {
  MSG message;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return false;
  TranslateMessage(&message);
  DispatchMessageA(&message);
  return true;
}

class message_window {
 public:
  message_window() {
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = "WrenfoldTestWindow";
    RegisterClassA(&window_class);  // fails harmlessly when a test before has registered it
    handle_ = CreateWindowExA(0, "WrenfoldTestWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
    counted_ = 0;
  }
  message_window(const message_window&) = delete;
  message_window& operator=(const message_window&) = delete;
  ~message_window() {
    if (handle_ != nullptr) DestroyWindow(handle_);
    MSG leftover;
    while (PeekMessageA(&leftover, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  HWND handle() const { return handle_; }
  int counted() const { return counted_.load(); }
  // From any thread.
  void post(UINT message) const { PostMessageA(handle_, message, 0, 0); }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == counted_message) {
      ++counted_;
      return 0;
    }
    if (message == reposting_message) {
      ++counted_;
      PostMessageA(window, reposting_message, 0, 0);
      return 0;
    }
    if (message == cancelling_message) {
      net::cancel_blocking_call();
      return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
  }

  HWND handle_ = nullptr;
  static inline std::atomic<int> counted_{0};
};

// Installs the hook for the life of the object.
class hook_installed {
 public:
  hook_installed() { net::set_blocking_hook(pump_one_message); }
  hook_installed(const hook_installed&) = delete;
  hook_installed& operator=(const hook_installed&) = delete;
  ~hook_installed() { net::unhook_blocking_hook(); }
};

}  // namespace test_support
