#include "platform/start_failure.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace platform {
namespace {

// A program of the GUI subsystem has no console of its own: started from
// Explorer, a shortcut or the Startup folder, its standard error is no handle at
// all, or one the system cannot say anything about. Redirected to a file or a
// pipe, or inherited from a console, it leads somewhere.
bool standard_error_leads_somewhere() {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  return error != nullptr && error != INVALID_HANDLE_VALUE && GetFileType(error) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void report_start_failure(std::string_view line) {
  if (standard_error_leads_somewhere()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
    return;
  }
  MessageBoxA(nullptr, std::string(line).c_str(), "Wrenfold", MB_OK | MB_ICONERROR);
}

}  // namespace platform
