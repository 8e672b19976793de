// Where the words that say why the service could not start go: to standard
// output and error, and, where they lead nowhere a person looks (a Windows
// program started from Explorer or the Startup folder has no console), into a
// message box, so that nobody is left with a program that silently did not start.
#pragma once

#include <string_view>

namespace platform {

// The line without its line end.
void report_start_failure(std::string_view line);

// A command line that was not accepted: the usage text (whole lines) on standard
// output as it has always gone there, and the line naming the refused word
// (without its line end) on standard error; where neither leads anywhere, both in
// a message box.
void report_refused_command_line(std::string_view usage, std::string_view refusal);

// A warning that does not stop the service (its entries will be lost, its log
// path was cut), given once the service listens: on standard error, and where that
// leads nowhere, in a box that never holds the service's thread. The line without
// its line end.
void report_warning(std::string_view line);

}  // namespace platform
