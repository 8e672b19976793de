#include "desktop/tray_icon_win32.h"

#include <cstring>

namespace desktop {
namespace {

// The message the shell sends the main window about the icon. The window leaves
// it to the default procedure: clicking or hovering over the icon does nothing.
constexpr UINT tray_notify_message = 0x1111;

// The first form of the record ends after the 64-byte tooltip: 88 bytes in a
// 32-bit program, 104 in a 64-bit one, where the handles are 8 bytes. Sent with
// that size, the shell reads no later field.
constexpr DWORD first_form_size = NOTIFYICONDATAA_V1_SIZE;

NOTIFYICONDATAA tray_icon{};

// Whether the shell took the last add or change: a shell still starting or too
// busy to answer refuses both, and the icon is then added again at the next chance.
bool shown = false;

notify_icon_call notify = Shell_NotifyIconA;

void set_tooltip(const tooltip_string& tooltip) {
  // The first form reads 64 bytes of the tooltip field (later forms have 128):
  // 63 of text and the terminator, as the tooltip string holds them.
  static_assert(sizeof tooltip.bytes == 64 && sizeof tray_icon.szTip >= 64);
  std::memcpy(tray_icon.szTip, tooltip.bytes.data(), sizeof tooltip.bytes);
}

bool add() {
  tray_icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  shown = notify(NIM_ADD, &tray_icon) != FALSE;
  return shown;
}

bool change() {
  tray_icon.uFlags = NIF_TIP;
  shown = notify(NIM_MODIFY, &tray_icon) != FALSE;
  return shown;
}

}  // namespace

bool tray_icon_add(HWND owner, HICON icon, const tooltip_string& tooltip) {
  tray_icon.cbSize = first_form_size;
  tray_icon.hWnd = owner;
  tray_icon.uID = 0;
  tray_icon.uCallbackMessage = tray_notify_message;
  tray_icon.hIcon = icon;
  set_tooltip(tooltip);
  return add();
}

void tray_icon_modify(const tooltip_string& tooltip) {
  set_tooltip(tooltip);
  if (shown) {
    change();
    return;
  }
  // A shell that timed out an add or a change may show the icon all the same; it
  // then refuses another add, and the change is what brings the tooltip.
  if (tray_icon.hWnd != nullptr && !add()) change();
}

void tray_icon_add_again() {
  if (tray_icon.hWnd != nullptr) add();
}

void tray_icon_delete() {
  // Sent even when the add seemed to fail: a busy shell may time out the add and
  // show the icon all the same.
  if (tray_icon.hWnd != nullptr) notify(NIM_DELETE, &tray_icon);
  shown = false;
}

void set_notify_icon_call(notify_icon_call call) {
  notify = call != nullptr ? call : Shell_NotifyIconA;
}

}  // namespace desktop
