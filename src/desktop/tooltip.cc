#include "desktop/tooltip.h"

#include <cstring>

#include "common/format.h"

namespace desktop {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at the start of text, or 0. Overlong
// forms, surrogates and code points above U+10FFFF are not well-formed.
std::size_t sequence_length(std::string_view text) {
  auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;   // the range the second byte must lie in
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!is_continuation(byte(i))) return 0;
  }
  return length;
}

}  // namespace

std::string_view copy_valid_utf8(std::string_view text, std::span<char> into) {
  if (into.empty()) return {};
  const std::size_t room = into.size() - 1;
  std::size_t written = 0;
  while (!text.empty()) {
    std::size_t length = sequence_length(text);
    std::string_view character = length == 0 ? replacement_character : text.substr(0, length);
    if (written + character.size() > room) break;
    std::memcpy(into.data() + written, character.data(), character.size());
    written += character.size();
    text.remove_prefix(length == 0 ? 1 : length);
  }
  into[written] = '\0';
  return {into.data(), written};
}

tooltip_string tooltip_text(std::string_view user_id, std::int64_t answered_count) {
  // Every byte of text becomes at least one byte of the tooltip, so only what
  // starts within the limit matters, with room to finish a 4-byte character.
  char raw[tooltip_limit + 4 + 1];
  std::string_view text = format_into(raw, "%.*s : %lld", static_cast<int>(user_id.size()), user_id.data(),
                                      static_cast<long long>(answered_count));
  tooltip_string tooltip;
  tooltip.length = copy_valid_utf8(text, tooltip.bytes).size();
  return tooltip;
}

tooltip_string ansi_tooltip_text(std::string_view user_id, std::int64_t answered_count) {
  tooltip_string tooltip;
  tooltip.length = format_into(tooltip.bytes, "%.*s : %lld", static_cast<int>(user_id.size()), user_id.data(),
                               static_cast<long long>(answered_count))
                       .size();
  return tooltip;
}

}  // namespace desktop
