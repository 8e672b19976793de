#include "platform/start_failure.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

namespace platform {
namespace {

// A program of the GUI subsystem has no console of its own: started from
// Explorer, a shortcut or the Startup folder, its standard error is no handle at
// all, or one the system cannot say anything about. Redirected to a file or a
// pipe, or inherited from a console, it leads somewhere.
bool leads_somewhere(DWORD standard_handle) {
  HANDLE handle = GetStdHandle(standard_handle);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

bool standard_error_leads_somewhere() {
  return leads_somewhere(STD_ERROR_HANDLE);
}

// A message box wraps a long line wherever it likes, a command included
// ("netstat -" / "ano"); a line of its own for each sentence keeps a command whole.
std::string one_sentence_a_line(std::string_view line) {
  std::string text(line);
  for (std::size_t at = text.find(". "); at != std::string::npos; at = text.find(". ", at + 2)) {
    text[at + 1] = '\n';
  }
  return text;
}

void show_message_box(const std::string& text) {
  MessageBoxA(nullptr, text.c_str(), "Wrenfold", MB_OK | MB_ICONERROR);
}

}  // namespace

void report_start_failure(std::string_view line) {
  if (standard_error_leads_somewhere()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
    return;
  }
  show_message_box(one_sentence_a_line(line));
}

// From a console, or with its output redirected, the usage text goes where it
// always has; a program started from a shortcut gets the box, the refused word
// first since that is what the user must mend in the shortcut's Target.
void report_refused_command_line(std::string_view usage, std::string_view refusal) {
  if (leads_somewhere(STD_OUTPUT_HANDLE) || leads_somewhere(STD_ERROR_HANDLE)) {
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(refusal.size()), refusal.data());
    std::fflush(stderr);
    return;
  }
  // The usage text's last line end would only leave a blank line in the box.
  if (usage.ends_with('\n')) usage.remove_suffix(1);
  show_message_box(std::string(refusal) + "\n\n" + std::string(usage));
}

// A message box waits for the user, so it goes on a thread of its own that the
// service never waits for: the service answers on while it is up, and a stop ends
// the process with the box. A box rather than a balloon from the tray icon: it
// stays until it is read, and it appears even when the notification area is not
// there yet (at logon, Explorer may still be starting) or hides its balloons.
void report_warning(std::string_view line) {
  if (standard_error_leads_somewhere()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
    return;
  }
  try {
    std::thread([text = std::string(line)] {
      MessageBoxA(nullptr, text.c_str(), "Wrenfold", MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the warning is lost, but the service is not held.
  }
}

}  // namespace platform
