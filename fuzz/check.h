// How a fuzz target reports a broken promise: what broke and the texts involved on
// standard error, then abort(), which libFuzzer records as a crash with its input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

// The text with every byte outside printable ASCII as \xNN, so that CR, LF and NUL show.
inline void print_escaped(const char* label, std::string_view text) {
  std::fprintf(stderr, "  %s (%zu bytes): \"", label, text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      std::fputc(byte, stderr);
    } else {
      std::fprintf(stderr, "\\x%02X", byte);
    }
  }
  std::fputs("\"\n", stderr);
}

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

inline void require(bool holds, const char* what) {
  if (!holds) fail(what);
}

inline void require_equal(std::string_view actual, std::string_view expected, const char* what) {
  if (actual == expected) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  print_escaped("got", actual);
  print_escaped("expected", expected);
  std::abort();
}

}  // namespace fuzz
