/*
 * Takes POSIX's argv words as they are, supplying a program name when argc is zero.
 */
#include "platform/command_line.h"

namespace platform {

std::vector<std::string_view> command_line_words(int argc, char** argv) {
  std::vector<std::string_view> words(argv, argv + argc);
  if (words.empty()) words.emplace_back("wrenfold");
  return words;
}

}  // namespace platform
