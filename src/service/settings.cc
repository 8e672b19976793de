/*
 * Decides what a command line and the environment say, with no platform calls. default_user_id
 * picks the identity from the login name or USER. read_command_line fills a settings in place and
 * stops at the first refused word. refusal_line and usage_text turn the result into text. Only
 * --userid overwrites user_id, so the caller must put the default there before reading.
 */
#include "service/settings.h"

#include "common/ascii.h"

namespace {

// Keeps at most limit characters, so a 600-character --userid becomes its first 512, while shorter
// text comes through whole.
std::string cut(std::string_view text, std::size_t limit) {
  return std::string(text.substr(0, limit));
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii::to_lower(a[i]) != ascii::to_lower(b[i])) return false;
  }
  return true;
}

// An exact "USER" returns at once. Otherwise the first case-insensitive match is kept, so
// "user=ann" before "User=bob" gives "ann". Entries without '=' are skipped.
std::optional<std::string_view> user_variable(std::span<const std::string_view> environment) {
  std::optional<std::string_view> found;
  for (std::string_view entry : environment) {
    std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, equals);
    std::string_view value = entry.substr(equals + 1);
    if (name == "USER") return value;
    if (!found && same_ignoring_case(name, "USER")) found = value;
  }
  return found;
}

}  // namespace

std::string default_user_id(const std::optional<std::string>& login_name,
                            std::span<const std::string_view> environment) {
  // A login name of exactly 512 characters is passed over, while a USER value that long is cut to
  // 512 rather than refused.
  if (login_name && login_name->size() < identity_limit) return *login_name;
  if (auto user = user_variable(environment)) return cut(*user, identity_limit);
  return "unknown";
}

command_line_verdict read_command_line(std::span<const std::string_view> words, settings& into) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view option = words[i];
    if (option == "--noresolv") {
      into.resolve_names = false;
      continue;
    }
    bool takes_value = option == "--userid" || option == "--osname" || option == "--logfile";
    if (!takes_value) return {command_line_fault::unknown_option, option};
    // An option given as the last word is refused, not given an empty value.
    if (i + 1 == words.size()) return {command_line_fault::missing_value, option};
    std::string_view value = words[++i];  // whatever it looks like, even "--..."
    if (option == "--userid") {
      into.user_id = cut(value, identity_limit);
    } else if (option == "--osname") {
      into.os_name = cut(value, identity_limit);
    } else {
      into.log_file = cut(value, log_file_limit);
      into.log_file_cut = value.size() > log_file_limit;
      // A --logfile after --noresolv turns lookups back on, but --noresolv after --logfile keeps
      // them off: the later word decides.
      into.resolve_names = true;
    }
  }
  if (into.log_file.empty()) into.resolve_names = false;  // names are looked up only for the log
  return {};
}

std::string refusal_line(const command_line_verdict& verdict) {
  const std::string word(verdict.word);
  switch (verdict.fault) {
    case command_line_fault::none:
      return "";
    case command_line_fault::missing_value:
      return "wrenfold: " + word + " needs a value";
    case command_line_fault::unknown_option:
      break;
  }
  // Reached only for unknown_option. An empty word gets its own line, so the message never names a
  // blank.
  if (word.empty()) return "wrenfold: an empty word stands where an option belongs";
  if (word.front() == '-') return "wrenfold: unknown option " + word;
  // Most often the second half of a value with a blank in it.
  return "wrenfold: unexpected word " + word + " where an option belongs";
}

std::string usage_text(std::string_view program_name) {
  return std::string(program_name) + " " + version_text + "\n" +
         " --userid <userid>\tSets the userid identd will reply.\n"
         " --osname <osname>\tSets the operating system name identd will reply.\n"
         " --logfile <filename>\tSets logging on, and specifies which file to log to.\n"
         " --noresolv\t\tDo not resolve the remote host for the logs.\n";
}

void lower_case(std::span<char> text) {
  for (char& c : text) c = ascii::to_lower(c);
}
