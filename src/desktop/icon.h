// The program's icon as the desktop wants it: 32 by 32 ARGB32 pixels, decoded
// from the XPM picture that ships with the program (res/wrenfold.xpm).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace desktop {

inline constexpr int icon_size = 32;

struct argb_pixel {
  std::uint8_t alpha;
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;

  friend bool operator==(const argb_pixel&, const argb_pixel&) = default;
};

// Rows top to bottom, each pixel as the bytes A, R, G, B: ARGB32 in network byte
// order, the layout a StatusNotifierItem's IconPixmap carries.
struct icon_pixels {
  std::array<std::uint8_t, icon_size * icon_size * 4> argb{};

  // x and y in 0 .. icon_size - 1.
  argb_pixel at(int x, int y) const;

  friend bool operator==(const icon_pixels&, const icon_pixels&) = default;
};

// Decodes an XPM3 picture given as its strings (header, colours, rows). Only what
// the icon needs is read: 32 by 32, one character per pixel, and the "c" colour of
// each key as #RRGGBB or None (transparent). Anything else, or any damage (short
// rows, unknown keys, missing or extra strings), gives nullopt.
std::optional<icon_pixels> decode_xpm(std::span<const char* const> xpm);

// The program's own icon, decoded once on first use.
const icon_pixels& program_icon();

// The largest side scale_icon draws: far beyond any size a desktop asks for.
inline constexpr int max_scaled_icon_size = 1024;

// The icon redrawn size by size pixels, in the same ARGB32 layout (size * size * 4
// bytes). Nearest neighbour, so the pixel art stays crisp: each new pixel takes the
// colour of the 32 by 32 pixel under its centre. At multiples of 32 every pixel
// becomes an even square block; between them rows and columns are dropped (below 32)
// or doubled (above) evenly across the picture. A size outside
// 1 .. max_scaled_icon_size gives nothing.
std::vector<std::uint8_t> scale_icon(const icon_pixels& icon, int size);

// The same drawing into argb, which must hold exactly size * size * 4 bytes; it
// takes no memory, so it cannot fail for want of it. False, and argb untouched,
// for a size outside 1 .. max_scaled_icon_size or a buffer of another length.
bool scale_icon_into(const icon_pixels& icon, int size, std::span<std::uint8_t> argb);

}  // namespace desktop
