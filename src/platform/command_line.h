// The command line as the platform hands it over, as words with the program's
// name first: POSIX gives them one by one, Windows as one text to cut.
#pragma once

#include <string_view>
#include <vector>

namespace platform {

// Never empty: a program started with no name at all is called "wrenfold".
std::vector<std::string_view> command_line_words(int argc, char** argv);

}  // namespace platform
