// The command-line reader under arbitrary words, checked against a model of its
// rules written here: options compared exactly, a value is the next word whatever
// it is, a later value wins, --logfile turns name lookups on and --noresolv off in
// the order given, no log file means no lookups, values are cut to their limits,
// and anything else (an unknown word, an option missing its value) is refused.
//
// Input: the words, separated by NUL or LF (empty words included); the first one is
// the program's name.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "service/settings.h"

namespace {

constexpr std::size_t identity_length = 512;  // bytes kept of a user ID or OS name
constexpr std::size_t log_path_length = 79;

std::vector<std::string_view> split_words(std::string_view data) {
  std::vector<std::string_view> words;
  for (;;) {
    std::size_t end = data.find_first_of(std::string_view("\0\n", 2));
    words.push_back(data.substr(0, end));
    if (end == std::string_view::npos) return words;
    data.remove_prefix(end + 1);
  }
}

settings starting_settings() {
  settings s;
  s.user_id = "default-user";
  s.host_name = "this-host";
  return s;
}

struct model_result {
  bool accepted = true;
  settings result = starting_settings();
};

model_result model_command_line(const std::vector<std::string_view>& words) {
  model_result model;
  settings& s = model.result;
  using setter = std::function<void(std::string_view)>;
  const std::map<std::string_view, setter, std::less<>> with_value = {
      {"--userid", [&s](std::string_view v) { s.user_id = std::string(v.substr(0, identity_length)); }},
      {"--osname", [&s](std::string_view v) { s.os_name = std::string(v.substr(0, identity_length)); }},
      {"--logfile",
       [&s](std::string_view v) {
         s.log_file = std::string(v.substr(0, log_path_length));
         s.resolve_names = true;
       }},
  };
  std::size_t at = 1;
  while (at < words.size()) {
    std::string_view word = words[at++];
    if (word == "--noresolv") {
      s.resolve_names = false;
    } else if (auto option = with_value.find(word); option != with_value.end() && at < words.size()) {
      option->second(words[at++]);
    } else {
      model.accepted = false;
      return model;
    }
  }
  if (s.log_file.empty()) s.resolve_names = false;
  return model;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> words = split_words(std::string_view(reinterpret_cast<const char*>(data), size));
  model_result expected = model_command_line(words);

  settings got = starting_settings();
  bool accepted = read_command_line(words, got).accepted();
  fuzz::require(accepted == expected.accepted, "whether the command line is accepted");
  if (accepted) {
    fuzz::require_equal(got.user_id, expected.result.user_id, "the user ID");
    fuzz::require_equal(got.os_name, expected.result.os_name, "the OS name");
    fuzz::require_equal(got.log_file, expected.result.log_file, "the log file");
    fuzz::require(got.resolve_names == expected.result.resolve_names, "whether names are looked up");
    fuzz::require_equal(got.host_name, expected.result.host_name, "the host name is left alone");
  }

  // The program's name may hold printf conversions; the usage text shows it as it is.
  std::string usage = usage_text(words[0]);
  fuzz::require_equal(usage.substr(0, usage.find('\n') + 1), std::string(words[0]) + " version 3.0\n",
                      "the usage text's first line");
  return 0;
}
