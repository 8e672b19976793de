// The program's icon as a Windows .ico file, without an imaging library: a 32 by
// 32 image in the classic form every Windows version reads, a 4-bit bitmap in the
// standard 16-colour palette with a 1-bit mask for the transparent pixels, and,
// where asked, the sizes Windows picks for the tray and Explorer in 32-bit colour
// with alpha, drawn from the same pixels by nearest neighbour.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "desktop/icon.h"

namespace ico {

struct rgb {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;

  friend bool operator==(const rgb&, const rgb&) = default;
};

// The standard 16-colour palette, in the order of the system's own 4-bit bitmaps.
inline constexpr std::array<rgb, 16> standard_palette = {{
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
}};

// Where the colour stands in the standard palette, or nothing.
std::optional<std::uint8_t> palette_index(rgb colour);

// A whole .ico file holding the icon: the directory of one entry, then the image
// as a BITMAPINFOHEADER (its height counting both bitmaps), the palette, the
// colour bitmap and the mask, rows bottom to top. A transparent pixel is palette
// entry 0 with its mask bit set. Empty when a pixel is neither fully transparent
// nor fully opaque in one of the 16 colours: the icon is drawn in them on purpose,
// and a picture that strays from them needs a decision, not a silent rounding.
std::vector<std::uint8_t> encode_icon(const desktop::icon_pixels& icon);

// The largest side an .ico directory entry can state (its size byte reads 0 for 256).
inline constexpr int max_true_colour_size = 255;

// The same file with, after the 16-colour image, one 32-bit image (BGRA rows
// bottom to top, alpha as drawn, then the 1-bit mask of the fully transparent
// pixels) at each of the sizes, in that order, each scaled from the icon by
// nearest neighbour. Empty when encode_icon gives nothing, or a size lies outside
// 1 .. max_true_colour_size.
std::vector<std::uint8_t> encode_icon_with_sizes(const desktop::icon_pixels& icon, std::span<const int> sizes);

}  // namespace ico
