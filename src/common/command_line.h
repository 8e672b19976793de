// A command line handed over as one text, as Windows hands it to a program, cut
// into the words the settings read.
#pragma once

#include <string_view>
#include <vector>

// The program's name first, then the words of the rest. Blanks and TABs before the
// name are skipped; a name that begins with a double quote runs to the next double
// quote (or TAB), the quotes not part of it, and any other name ends at the first
// blank or TAB. The rest is cut at white space (blank, TAB, LF, VT, FF, CR) with no
// quoting at all: a double quote there is an ordinary character, and no word is
// ever empty. The words point into text.
std::vector<std::string_view> split_command_line(std::string_view text);
