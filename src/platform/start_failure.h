// Where the one line that says why the service could not start goes: to standard
// error, and, where that leads nowhere a person looks (a Windows program started
// from Explorer or the Startup folder has no console), into a message box, so
// that nobody is left with a program that silently did not start.
#pragma once

#include <string_view>

namespace platform {

// The line without its line end.
void report_start_failure(std::string_view line);

}  // namespace platform
