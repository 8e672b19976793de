// The tooltip's UTF-8 repair and cut under arbitrary user IDs and counts, checked
// with a UTF-8 reader of its own: the tooltip is valid UTF-8 of at most 63 bytes
// and is the longest whole-character prefix of the repaired "<user> : <count>".
//
// Input: 8 bytes of count (little-endian), 1 byte of a limit for a cut of its own,
// then the user ID's bytes.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "check.h"
#include "desktop/tooltip.h"

namespace {

constexpr std::size_t tooltip_bytes = 63;
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the well-formed character at the front of text, or 0. It decodes the
// code point and then judges it (overlong, surrogate, beyond U+10FFFF), a different
// road from the code under test, which bounds the second byte instead.
std::size_t character_length(std::string_view text) {
  // The lead byte's fixed high bits tell the length; its other bits start the code point.
  struct lead_form {
    unsigned char fixed_bits;
    unsigned char pattern;
    std::size_t length;
    char32_t smallest;  // below it, the form is overlong
  };
  constexpr lead_form forms[] = {{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};

  auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return 1;
  for (const lead_form& form : forms) {
    if ((lead & form.fixed_bits) != form.pattern) continue;
    if (text.size() < form.length) return 0;
    char32_t point = lead & static_cast<unsigned char>(~form.fixed_bits);
    for (std::size_t i = 1; i < form.length; ++i) {
      auto byte = static_cast<unsigned char>(text[i]);
      if ((byte & 0xC0) != 0x80) return 0;
      point = point << 6 | (byte & 0x3Fu);
    }
    bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    return point < form.smallest || point > 0x10FFFF || surrogate ? 0 : form.length;
  }
  return 0;
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = character_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string model_repair(std::string_view text) {
  std::string repaired;
  while (!text.empty()) {
    std::size_t length = character_length(text);
    repaired += length == 0 ? replacement : text.substr(0, length);
    text.remove_prefix(length == 0 ? 1 : length);
  }
  return repaired;
}

// Whole characters of valid text while they fit.
std::string_view model_prefix(std::string_view valid, std::size_t limit) {
  std::size_t end = 0;
  while (end < valid.size()) {
    std::size_t length = character_length(valid.substr(end));
    if (end + length > limit) break;
    end += length;
  }
  return valid.substr(0, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  std::int64_t count = 0;
  std::memcpy(&count, data, sizeof count);
  std::size_t limit = data[8];
  std::string_view user(reinterpret_cast<const char*>(data + 9), size - 9);

  // Each input byte becomes at most three: room for the whole repair, and for a cut.
  std::string buffer(3 * user.size() + 1, '\0');
  std::string repaired_user(desktop::copy_valid_utf8(user, buffer));
  fuzz::require_equal(repaired_user, model_repair(user), "each byte outside a well-formed character becomes U+FFFD");
  std::string_view cut = desktop::copy_valid_utf8(user, std::span<char>(buffer.data(), std::min(limit + 1, buffer.size())));
  fuzz::require_equal(std::string(cut), model_prefix(repaired_user, limit),
                      "the longest whole-character prefix within the limit");

  // The user ID reaches the tooltip as a C string, the way the command line and the
  // environment hand it over, so it ends at its first NUL.
  std::string_view c_string_user = user.substr(0, user.find('\0'));
  std::string repaired = model_repair(std::string(c_string_user) + " : " + std::to_string(count));
  std::string tooltip(desktop::tooltip_text(user, count).view());
  fuzz::require(is_valid_utf8(tooltip), "the tooltip is valid UTF-8");
  fuzz::require(tooltip.size() <= tooltip_bytes, "the tooltip fits in 63 bytes");
  fuzz::require_equal(tooltip, model_prefix(repaired, tooltip_bytes), "the tooltip");
  return 0;
}
