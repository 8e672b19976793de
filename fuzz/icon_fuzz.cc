// The XPM decoder under arbitrary pictures: it must never crash, and whatever it
// accepts must be what it promises to read. A 32 by 32 header with one character
// per pixel, one string per colour and per row and no more, each colour line a
// distinct key with exactly one "c" colour (#RRGGBB or None), every row 32 defined
// keys, and each pixel the colour of its key.
//
// Input: XPM text as it is written in a C file; each string between double quotes
// (the last one may run to the end) is one string of the picture.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "desktop/icon.h"

namespace {

constexpr std::size_t side = 32;

std::vector<std::string> quoted_strings(std::string_view text) {
  std::vector<std::string> strings;
  for (std::size_t open = text.find('"'); open != std::string_view::npos;) {
    std::size_t close = text.find('"', open + 1);
    strings.emplace_back(text.substr(open + 1, close == std::string_view::npos ? close : close - open - 1));
    open = close == std::string_view::npos ? close : text.find('"', close + 1);
  }
  return strings;
}

// What separates the words of the picture's strings: blank, TAB, VT and FF.
constexpr std::string_view blanks = " \t\v\f";

std::vector<std::string_view> blank_separated(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(blanks, at)) != std::string_view::npos) {
    std::size_t end = text.find_first_of(blanks, at);
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// A decimal word as a number, saturating far above anything a header may hold.
std::optional<std::uint64_t> decimal(std::string_view word) {
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'), 1u << 30);
  }
  return value;
}

std::optional<std::uint8_t> hex_pair(std::string_view two) {
  std::uint8_t value = 0;
  for (char c : two) {
    const char* digits = "0123456789abcdef";
    char lower = c >= 'A' && c <= 'F' ? static_cast<char>(c + ('a' - 'A')) : c;
    const char* found = lower != '\0' ? std::strchr(digits, lower) : nullptr;
    if (found == nullptr) return std::nullopt;
    value = static_cast<std::uint8_t>(value * 16 + (found - digits));
  }
  return value;
}

std::optional<desktop::argb_pixel> colour_value(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
  if (lower == "none") return desktop::argb_pixel{0, 0, 0, 0};
  if (word.size() != 7 || word[0] != '#') return std::nullopt;
  auto red = hex_pair(word.substr(1, 2));
  auto green = hex_pair(word.substr(3, 2));
  auto blue = hex_pair(word.substr(5, 2));
  if (!red || !green || !blue) return std::nullopt;
  return desktop::argb_pixel{255, *red, *green, *blue};
}

// The colour a line gives its key, when the line is one the decoder may accept.
std::optional<desktop::argb_pixel> colour_of_line(std::string_view line) {
  if (line.size() < 2 || blanks.find(line[1]) == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> words = blank_separated(line.substr(1));
  if (words.size() % 2 != 0) return std::nullopt;
  std::optional<desktop::argb_pixel> colour;
  for (std::size_t i = 0; i < words.size(); i += 2) {
    std::string_view context = words[i];
    if (context != "c" && context != "m" && context != "g4" && context != "g" && context != "s") return std::nullopt;
    if (context != "c") continue;
    if (colour) return std::nullopt;  // two colours for one key
    colour = colour_value(words[i + 1]);
    if (!colour) return std::nullopt;
  }
  return colour;
}

void check_accepted(const std::vector<const char*>& picture, const desktop::icon_pixels& icon) {
  std::vector<std::string_view> header = blank_separated(picture[0]);
  fuzz::require(header.size() == 4 || header.size() == 6, "the header holds 4 numbers, or 6 with a hot spot");
  for (std::string_view word : header) fuzz::require(decimal(word).has_value(), "the header holds numbers only");
  fuzz::require(decimal(header[0]) == side && decimal(header[1]) == side, "the picture is 32 by 32");
  fuzz::require(decimal(header[3]) == 1, "one character per pixel");
  fuzz::require(picture.size() > side, "one string per row");
  std::size_t colours = picture.size() - 1 - side;
  fuzz::require(decimal(header[2]) == colours, "one string per colour and per row, and no more");

  std::array<std::optional<desktop::argb_pixel>, 256> key_colour{};
  for (std::size_t i = 1; i <= colours; ++i) {
    std::string_view line = picture[i];
    auto colour = colour_of_line(line);
    fuzz::require(colour.has_value(), "each colour line gives its key one c colour, #RRGGBB or None");
    auto key = static_cast<unsigned char>(line[0]);
    fuzz::require(!key_colour[key].has_value(), "each key is defined once");
    key_colour[key] = colour;
  }

  for (std::size_t y = 0; y < side; ++y) {
    std::string_view row = picture[1 + colours + y];
    fuzz::require(row.size() == side, "each row holds 32 keys");
    for (std::size_t x = 0; x < side; ++x) {
      const auto& colour = key_colour[static_cast<unsigned char>(row[x])];
      fuzz::require(colour.has_value(), "each pixel's key is defined");
      std::size_t at = (y * side + x) * 4;
      std::array<std::uint8_t, 4> pixel{icon.argb[at], icon.argb[at + 1], icon.argb[at + 2], icon.argb[at + 3]};
      fuzz::require(pixel == std::array{colour->alpha, colour->red, colour->green, colour->blue},
                    "each pixel is its key's colour, as A, R, G, B");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> strings = quoted_strings(std::string_view(reinterpret_cast<const char*>(data), size));
  // As a C file holds them: each string ends at its first NUL, if it has one.
  std::vector<const char*> picture;
  for (const std::string& s : strings) picture.push_back(s.c_str());

  std::optional<desktop::icon_pixels> icon = desktop::decode_xpm(picture);
  if (icon) check_accepted(picture, *icon);
  return 0;
}
