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

// One directory entry: its size byte reads 0 for 256, as the format has it.
struct directory_entry {
  int size;
  std::uint8_t palette_colours;  // 0: no palette
  std::uint16_t bits;
  std::size_t image_bytes;
};

void append_directory(std::vector<std::uint8_t>& out, std::span<const directory_entry> entries) {
  append_16(out, 0);  // reserved
  append_16(out, 1);  // an icon, not a cursor
  append_16(out, static_cast<std::uint16_t>(entries.size()));
  std::size_t image_at = directory_size + directory_entry_size * entries.size();
  for (const directory_entry& entry : entries) {
    out.push_back(static_cast<std::uint8_t>(entry.size & 0xFF));
    out.push_back(static_cast<std::uint8_t>(entry.size & 0xFF));
    out.push_back(entry.palette_colours);
    out.push_back(0);  // reserved
    append_16(out, 1);  // planes
    append_16(out, entry.bits);
    append_32(out, static_cast<std::uint32_t>(entry.image_bytes));
    append_32(out, static_cast<std::uint32_t>(image_at));
    image_at += entry.image_bytes;
  }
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

constexpr std::uint16_t true_colour_bits = 32;

std::size_t padded_row_bytes(std::size_t bits) {
  return (bits + 31) / 32 * 4;
}

std::size_t true_colour_image_size(int size) {
  const auto side = static_cast<std::size_t>(size);
  return info_header_size + (side * 4 + padded_row_bytes(side)) * side;
}

// A 32-bit image from scaled ARGB32 pixels (rows top to bottom): the header, the
// pixels as BGRA rows bottom to top, then the mask, which Windows still reads
// where it draws without alpha.
void append_true_colour_image(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& argb, int size) {
  const auto side = static_cast<std::size_t>(size);
  append_32(out, info_header_size);
  append_32(out, static_cast<std::uint32_t>(side));
  append_32(out, static_cast<std::uint32_t>(side * 2));  // the colour bitmap and the mask
  append_16(out, 1);                                     // planes
  append_16(out, true_colour_bits);
  append_32(out, 0);  // BI_RGB
  append_32(out, static_cast<std::uint32_t>(true_colour_image_size(size) - info_header_size));
  for (int field = 0; field < 4; ++field) append_32(out, 0);  // resolution, colours: not given
  for (std::size_t y = side; y-- > 0;) {
    for (std::size_t x = 0; x < side; ++x) {
      const std::uint8_t* pixel = &argb[(y * side + x) * 4];
      out.insert(out.end(), {pixel[3], pixel[2], pixel[1], pixel[0]});
    }
  }
  const std::size_t mask_row = padded_row_bytes(side);
  for (std::size_t y = side; y-- > 0;) {
    std::vector<std::uint8_t> row(mask_row, 0);
    for (std::size_t x = 0; x < side; ++x) {
      if (argb[(y * side + x) * 4] == 0) row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | 0x80 >> (x % 8));
    }
    out.insert(out.end(), row.begin(), row.end());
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
  return encode_icon_with_sizes(icon, {});
}

std::vector<std::uint8_t> encode_icon_with_sizes(const desktop::icon_pixels& icon, std::span<const int> sizes) {
  auto indices = palette_indices(icon);
  if (!indices) return {};
  std::vector<directory_entry> entries{{icon_size, static_cast<std::uint8_t>(standard_palette.size()), bits_per_pixel, image_size}};
  for (int size : sizes) {
    if (size < 1 || size > max_true_colour_size) return {};
    entries.push_back({size, 0, true_colour_bits, true_colour_image_size(size)});
  }
  std::vector<std::uint8_t> file;
  append_directory(file, entries);
  append_info_header(file);
  append_palette(file);
  append_colour_bitmap(file, *indices);
  append_mask(file, icon);
  for (int size : sizes) append_true_colour_image(file, desktop::scale_icon(icon, size), size);
  return file;
}

}  // namespace ico
