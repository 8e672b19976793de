// Settings as the program takes them at start-up: the command line read, or the
// usage text and the refused word shown where the person who started it looks, and
// the process ended. Apart from settings.cc, which only decides, so that whatever
// reads a command line without being the program (the fuzz target, the tests)
// needs no platform.
#include <cstdlib>

#include "platform/start_failure.h"
#include "service/settings.h"

settings load_settings(std::span<const std::string_view> words, std::string default_user) {
  settings loaded;
  loaded.user_id = std::move(default_user);
  command_line_verdict verdict = read_command_line(words, loaded);
  if (!verdict.accepted()) {
    platform::report_refused_command_line(usage_text(words.empty() ? "wrenfold" : words[0]),
                                          refusal_line(verdict));
    std::exit(1);
  }
  return loaded;
}
