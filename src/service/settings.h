// What the service is told before it starts: the identity it hands out, where it
// logs, and whether it looks up client names for the log.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "version.h"  // version_text, made from the version in CMakeLists.txt

inline constexpr std::size_t identity_limit = 512;  // characters of user_id and os_name
inline constexpr std::size_t log_file_limit = 79;
inline constexpr std::size_t host_name_limit = 79;

struct settings {
  std::string user_id;          // sent in every USERID reply, shown on the desktop
  std::string os_name = "UNIX";  // sent in every USERID reply
  std::string log_file;         // empty: no event log
  bool log_file_cut = false;    // the path given was longer than log_file_limit, and cut
  bool resolve_names = false;   // look up client host names for the log
  std::string host_name;        // this machine, lower-cased, for the start-up entry
};

// The user ID to use when the command line names none: the login name, unless it
// is missing or 512 characters or longer; else the value of USER, its name matched
// without regard to case (an exact "USER" wins); else "unknown". The environment
// is given as "NAME=value" entries.
std::string default_user_id(const std::optional<std::string>& login_name,
                            std::span<const std::string_view> environment);

// Why a command line was not accepted, and the word that stopped the reading.
enum class command_line_fault {
  none,
  unknown_option,  // a word in option position that is none of the options
  missing_value,   // an option that takes a value, given as the last word
};

struct command_line_verdict {
  command_line_fault fault = command_line_fault::none;
  std::string_view word;  // the refused word, or the option left without its value

  bool accepted() const { return fault == command_line_fault::none; }
};

// Reads the options after the program's name (words[0]) into `into`, whose
// user_id already holds the default.
command_line_verdict read_command_line(std::span<const std::string_view> words, settings& into);

// One line, without its line end, that names the word a refused command line
// stumbled on, for standard error beside the usage text.
std::string refusal_line(const command_line_verdict& verdict);

// The usage text, naming the program as it was started.
std::string usage_text(std::string_view program_name);

// Settings from the command line. When the command line is not accepted, prints
// the usage text on standard output and the refusal line on standard error (or
// shows both where the platform has no console) and ends the process with exit
// status 1.
settings load_settings(std::span<const std::string_view> words, std::string default_user);

// Turns ASCII A-Z into a-z in place; every other byte stays as it is.
void lower_case(std::span<char> text);
inline void lower_case(std::string& text) { lower_case(std::span<char>(text.data(), text.size())); }
