// Cutting a command line handed over as one text, as Windows hands it over, into
// the program's name and the words of the rest.
#include "common/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// One case: a label for failure output, the whole command-line text, and the words
// split_command_line must return, program name first.
struct split_case {
  const char* what;
  std::string_view text;
  std::vector<std::string_view> words;
};

TEST(SplitCommandLine, NameByItsOwnRuleThenWordsAtWhiteSpaceWithoutQuoting) {
  using namespace std::string_view_literals;
  // Only the program name honours double quotes: a quoted name ends at its closing quote, a TAB or
  // the text's end, an unquoted one only at a blank or TAB. Later words split at any white space
  // and keep quotes as ordinary characters, and empty text still gives one empty name.
  const split_case cases[] = {
      {"plain", "wrenfold.exe --userid alice", {"wrenfold.exe", "--userid", "alice"}},
      {"blanks and TABs before the name", " \t wrenfold.exe --noresolv", {"wrenfold.exe", "--noresolv"}},
      {"quoted name with blanks", "\"C:\\Program Files\\Wrenfold\\wrenfold.exe\" --userid alice",
       {"C:\\Program Files\\Wrenfold\\wrenfold.exe", "--userid", "alice"}},
      {"quoted name right against the next word", "\"C:\\w.exe\"--noresolv", {"C:\\w.exe", "--noresolv"}},
      {"a TAB ends a quoted name", "\"C:\\a\tb\" x", {"C:\\a", "b\"", "x"}},
      {"quoted name never closed", "\"C:\\Program Files\\w.exe", {"C:\\Program Files\\w.exe"}},
      {"no quoting after the name", "w.exe --userid \"J. Random\"", {"w.exe", "--userid", "\"J.", "Random\""}},
      {"every kind of white space between words", "w.exe a\tb\nc\vd\fe\rf", {"w.exe", "a", "b", "c", "d", "e", "f"}},
      {"runs of white space and at both ends", "w.exe   a \r\n  b  \r\n", {"w.exe", "a", "b"}},
      {"only blank and TAB end an unquoted name", "w.exe\n--noresolv", {"w.exe\n--noresolv"}},
      {"empty", "", {""}},
      {"a name and nothing else", "w.exe \t ", {"w.exe"}},
  };
  for (const split_case& c : cases) {
    // The label goes into the failure message, so a failing case is named while the loop goes on
    // to the rest.
    EXPECT_EQ(split_command_line(c.text), c.words) << c.what;
  }
}

}  // namespace
