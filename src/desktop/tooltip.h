// The text the tray icon's tooltip and the session status show: the user ID
// handed out and the number of queries answered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace desktop {

// The tooltip holds at most this many bytes of text.
inline constexpr std::size_t tooltip_limit = 63;

// The tooltip's text in a buffer of its own: it is made on every answered query,
// and must not allocate.
struct tooltip_string {
  std::array<char, tooltip_limit + 1> bytes{};  // terminated
  std::size_t length = 0;
  std::string_view view() const { return {bytes.data(), length}; }
  const char* c_str() const { return bytes.data(); }
};

// "<user_id> : <answered_count>", made valid UTF-8 (the bus refuses anything
// else, and a login name may hold any bytes), then cut to tooltip_limit bytes at
// a character boundary.
tooltip_string tooltip_text(std::string_view user_id, std::int64_t answered_count);

// "<user_id> : <answered_count>" cut to tooltip_limit bytes, every byte as it is:
// the text for a tooltip in the system's ANSI code page (Windows), where the user
// ID comes from that same code page (the login name, the command line). Any byte
// may be a whole character there, so the UTF-8 repair would garble names it
// never saw as broken.
tooltip_string ansi_tooltip_text(std::string_view user_id, std::int64_t answered_count);

// Copies text into `into` with each byte that does not belong to a well-formed
// UTF-8 sequence turned into U+FFFD, as many whole characters as fit before the
// terminator. Returns what it wrote.
std::string_view copy_valid_utf8(std::string_view text, std::span<char> into);

}  // namespace desktop
