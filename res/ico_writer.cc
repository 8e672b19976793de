#include "ico_writer.h"

#include <cstddef>

namespace ico {

namespace {

using desktop::icon_size;

constexpr std::uint16_t bits_per_pixel = 4;
constexpr std::size_t directory_size = 6;
constexpr std::size_t directory_entry_size = 16;
constexpr std::size_t info_header_size = 40;
constexpr std::size_t palette_size = standard_palette.size() * 4;
// Every bitmap row is padded to a multiple of 4 bytes; 32 pixels need no padding
// at either depth.
constexpr std::size_t colour_row_bytes = icon_size * bits_per_pixel / 8;
constexpr std::size_t mask_row_bytes = icon_size / 8;
constexpr std::size_t image_size =
    info_header_size + palette_size + (colour_row_bytes + mask_row_bytes) * icon_size;
static_assert(colour_row_bytes % 4 == 0 && mask_row_bytes % 4 == 0);

void append_16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void append_32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  append_16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  append_16(out, static_cast<std::uint16_t>(value >> 16));
}

void append_directory(std::vector<std::uint8_t>& out) {
  append_16(out, 0);  // reserved
  append_16(out, 1);  // an icon, not a cursor
  append_16(out, 1);  // one image
  out.push_back(icon_size);
  out.push_back(icon_size);
  out.push_back(static_cast<std::uint8_t>(standard_palette.size()));
  out.push_back(0);  // reserved
  append_16(out, 1);  // planes
  append_16(out, bits_per_pixel);
  append_32(out, static_cast<std::uint32_t>(image_size));
  append_32(out, static_cast<std::uint32_t>(directory_size + directory_entry_size));
}

void append_info_header(std::vector<std::uint8_t>& out) {
  append_32(out, info_header_size);
  append_32(out, icon_size);
  append_32(out, icon_size * 2);  // the colour bitmap and the mask, one above the other
  append_16(out, 1);              // planes
  append_16(out, bits_per_pixel);
  append_32(out, 0);  // BI_RGB: uncompressed
  append_32(out, static_cast<std::uint32_t>(image_size - info_header_size - palette_size));
  append_32(out, 0);  // pixels per metre, across and down: not given
  append_32(out, 0);
  append_32(out, 0);  // colours used: all that the depth allows
  append_32(out, 0);  // colours important: all
}

void append_palette(std::vector<std::uint8_t>& out) {
  for (const rgb& colour : standard_palette) out.insert(out.end(), {colour.blue, colour.green, colour.red, 0});
}

// The palette entry of every pixel, rows top to bottom; transparent pixels take
// entry 0, so that the mask alone decides what shows through.
std::optional<std::array<std::uint8_t, icon_size * icon_size>> palette_indices(const desktop::icon_pixels& icon) {
  std::array<std::uint8_t, icon_size * icon_size> indices{};
  for (int y = 0; y < icon_size; ++y) {
    for (int x = 0; x < icon_size; ++x) {
      desktop::argb_pixel pixel = icon.at(x, y);
      std::optional<std::uint8_t> index = 0;
      if (pixel.alpha == 255) {
        index = palette_index({pixel.red, pixel.green, pixel.blue});
      } else if (pixel.alpha != 0) {
        index.reset();
      }
      if (!index) return std::nullopt;
      indices[static_cast<std::size_t>(y * icon_size + x)] = *index;
    }
  }
  return indices;
}

// Two pixels a byte, the left one in the high half.
void append_colour_bitmap(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, icon_size * icon_size>& indices) {
  for (int y = icon_size - 1; y >= 0; --y) {
    for (int x = 0; x < icon_size; x += 2) {
      auto at = static_cast<std::size_t>(y * icon_size + x);
      out.push_back(static_cast<std::uint8_t>(indices[at] << 4 | indices[at + 1]));
    }
  }
}

// One bit a pixel, the leftmost in the highest bit; 1 lets the background show.
void append_mask(std::vector<std::uint8_t>& out, const desktop::icon_pixels& icon) {
  for (int y = icon_size - 1; y >= 0; --y) {
    for (int x = 0; x < icon_size; x += 8) {
      std::uint8_t bits = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (icon.at(x + bit, y).alpha == 0) bits = static_cast<std::uint8_t>(bits | 0x80 >> bit);
      }
      out.push_back(bits);
    }
  }
}

}  // namespace

std::optional<std::uint8_t> palette_index(rgb colour) {
  for (std::size_t index = 0; index < standard_palette.size(); ++index) {
    if (standard_palette[index] == colour) return static_cast<std::uint8_t>(index);
  }
  return std::nullopt;
}

std::vector<std::uint8_t> encode_icon(const desktop::icon_pixels& icon) {
  auto indices = palette_indices(icon);
  if (!indices) return {};
  std::vector<std::uint8_t> file;
  file.reserve(directory_size + directory_entry_size + image_size);
  append_directory(file);
  append_info_header(file);
  append_palette(file);
  append_colour_bitmap(file, *indices);
  append_mask(file, icon);
  return file;
}

}  // namespace ico
