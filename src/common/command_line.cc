/*
 * Cuts one Windows-style command line into words: take_program_name takes the name off the front
 * by its own quoting rule, then split_command_line cuts what remains at white space, with no
 * quoting. Each word is a view into the given text.
 */
#include "common/command_line.h"

namespace {

bool is_name_end(char c) {
  return c == ' ' || c == '\t';
}

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Takes the program's name off the front of text.
std::string_view take_program_name(std::string_view& text) {
  std::size_t start = 0;
  while (start < text.size() && is_name_end(text[start])) ++start;
  text.remove_prefix(start);
  if (!text.empty() && text.front() == '"') {
    // An unclosed quote runs to the end: for "\"a b" the name is "a b" and nothing is left.
    std::size_t end = text.find_first_of("\"\t", 1);
    std::string_view name = text.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return name;
  }
  std::size_t end = 0;
  while (end < text.size() && !is_name_end(text[end])) ++end;
  std::string_view name = text.substr(0, end);
  text.remove_prefix(end);
  return name;
}

}  // namespace

std::vector<std::string_view> split_command_line(std::string_view text) {
  // The name always comes first, even when empty: an empty text gives one empty word.
  std::vector<std::string_view> words{take_program_name(text)};
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_white_space(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !is_white_space(text[end])) ++end;
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}
