#include "desktop/main_window_win32.h"

#include "platform/stop_control_win32.h"
#include "desktop/tray_icon_win32.h"

namespace desktop {
namespace {

constexpr const char* class_name = "Wrenfold";
constexpr const char* window_title = "Wrenfold";

// Registered at window creation; 0 when the system would not register it.
UINT taskbar_created = 0;

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      // The default handling of a close request (WM_CLOSE) ends here too.
      platform::request_stop();
      // Nothing waits for the quit message: the loop stops on stop_requested.
      PostQuitMessage(0);
      return 0;
    case WM_ENDSESSION:
      // The user is logging off or the machine shutting down: the process ends
      // soon after this returns, so the loop is told now.
      if (wparam != FALSE) platform::request_stop();
      return 0;
    default:
      break;
  }
  // Explorer restarted: the new notification area knows no icon, so it is added
  // again, as users expect (the icon of a program that runs must not vanish).
  if (taskbar_created != 0 && message == taskbar_created) {
    tray_icon_add_again();
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

}  // namespace

HICON load_program_icon() {
  return LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1));
}

// The icon group holds an image at each size Windows draws it at; LoadImage picks
// the one of this size, where LoadIcon always gives the large one.
HICON load_small_program_icon() {
  return static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1), IMAGE_ICON,
                                       GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                       LR_DEFAULTCOLOR));
}

HWND create_main_window(HICON icon) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA window_class{};
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = main_window_proc;
  window_class.cbClsExtra = 0;
  window_class.cbWndExtra = 0;
  window_class.hInstance = instance;
  window_class.hIcon = icon;
  window_class.hCursor = nullptr;
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  window_class.lpszMenuName = nullptr;
  window_class.lpszClassName = class_name;
  if (RegisterClassA(&window_class) == 0) return nullptr;

  taskbar_created = RegisterWindowMessageA("TaskbarCreated");
  return CreateWindowExA(0, class_name, window_title, WS_OVERLAPPEDWINDOW, 10, 10, 600, 400, nullptr, nullptr,
                         instance, nullptr);
}

bool pump_one_message() {
  MSG message;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return false;
  TranslateMessage(&message);
  DispatchMessageA(&message);
  return true;
}

}  // namespace desktop
