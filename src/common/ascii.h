// Byte-level text helpers shared by the service and the desktop: plain ASCII,
// whatever the locale.
#pragma once

namespace ascii {

// Blank, TAB, VT or FF: the white space that may stand between the words of a
// request or of the icon's picture. No byte from 128 to 255 is white space.
inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// A-Z as a-z; every other byte as it is.
inline char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace ascii
