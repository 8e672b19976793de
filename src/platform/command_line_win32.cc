#include "platform/command_line.h"

#include <windows.h>

#include "common/command_line.h"

namespace platform {

// Windows hands a program its command line as one text; argc and argv are the C
// runtime's reading of it, with quoting rules of their own, and are not used. The
// text lives as long as the process, and the words point into it.
std::vector<std::string_view> command_line_words(int /*argc*/, char** /*argv*/) {
  std::vector<std::string_view> words = split_command_line(GetCommandLineA());
  if (words.front().empty()) words.front() = "wrenfold";
  return words;
}

}  // namespace platform
