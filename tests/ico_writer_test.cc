// The Windows .ico the build writes from the program's icon (res/ico_writer),
// read back field by field as a Windows loader reads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../res/ico_writer.h"
#include "desktop/icon.h"

using desktop::argb_pixel;
using desktop::icon_pixels;
using desktop::icon_size;

namespace {

std::size_t little_endian_16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::size_t{bytes[at]} | std::size_t{bytes[at + 1]} << 8;
}

std::uint32_t little_endian_32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(little_endian_16(bytes, at) | little_endian_16(bytes, at + 2) << 16);
}

// Reads back an .ico as the writer makes it, checking every field a Windows
// loader looks at: one 32 by 32 entry of 16 colours at 4 bits per pixel, a
// BITMAPINFOHEADER whose height counts both bitmaps, the standard palette, rows
// bottom to top. Gives the pixels it shows: a set mask bit is transparent.
std::optional<icon_pixels> read_ico(std::span<const std::uint8_t> file, std::string& fault) {
  constexpr std::size_t image_at = 6 + 16;
  constexpr std::size_t palette_at = image_at + 40;
  constexpr std::size_t colours_at = palette_at + 16 * 4;
  constexpr std::size_t mask_at = colours_at + 32 * 16;
  constexpr std::size_t file_size = mask_at + 32 * 4;
  if (file.size() != file_size) {
    fault = "file of " + std::to_string(file.size()) + " bytes";
    return std::nullopt;
  }
  const std::vector<std::size_t> directory = {little_endian_16(file, 0), little_endian_16(file, 2),
                                              little_endian_16(file, 4), file[6], file[7], file[8], file[9],
                                              little_endian_16(file, 10), little_endian_16(file, 12),
                                              little_endian_32(file, 14), little_endian_32(file, 18)};
  if (directory != std::vector<std::size_t>{0, 1, 1, 32, 32, 16, 0, 1, 4, file_size - image_at, image_at}) {
    fault = "not a directory of one 32x32 entry of 16 colours";
    return std::nullopt;
  }
  const std::vector<std::size_t> header = {
      little_endian_32(file, image_at),      little_endian_32(file, image_at + 4),
      little_endian_32(file, image_at + 8),  little_endian_16(file, image_at + 12),
      little_endian_16(file, image_at + 14), little_endian_32(file, image_at + 16),
      little_endian_32(file, image_at + 32)};
  if (header != std::vector<std::size_t>{40, 32, 64, 1, 4, 0, 0}) {
    fault = "not an uncompressed 4-bit BITMAPINFOHEADER of 32 by 2 * 32";
    return std::nullopt;
  }
  for (std::size_t index = 0; index < 16; ++index) {
    const ico::rgb& colour = ico::standard_palette[index];
    std::span<const std::uint8_t> entry = file.subspan(palette_at + index * 4, 4);
    if (entry[0] != colour.blue || entry[1] != colour.green || entry[2] != colour.red || entry[3] != 0) {
      fault = "palette entry " + std::to_string(index) + " is not the standard one";
      return std::nullopt;
    }
  }
  icon_pixels icon;
  for (int y = 0; y < icon_size; ++y) {
    const auto row = static_cast<std::size_t>(icon_size - 1 - y);
    for (int x = 0; x < icon_size; ++x) {
      const auto column = static_cast<std::size_t>(x);
      const bool masked = (file[mask_at + row * 4 + column / 8] & (0x80 >> (column % 8))) != 0;
      const std::uint8_t pair = file[colours_at + row * 16 + column / 2];
      const std::uint8_t index = column % 2 == 0 ? pair >> 4 : pair & 0x0F;
      if (masked && index != 0) {
        fault = "transparent pixel of colour " + std::to_string(index);
        return std::nullopt;
      }
      const ico::rgb& colour = ico::standard_palette[index];
      auto at = static_cast<std::size_t>((y * icon_size + x) * 4);
      icon.argb[at] = masked ? 0 : 255;
      icon.argb[at + 1] = masked ? 0 : colour.red;
      icon.argb[at + 2] = masked ? 0 : colour.green;
      icon.argb[at + 3] = masked ? 0 : colour.blue;
    }
  }
  return icon;
}

TEST(IconIco, ProgramIconReadsBackAsTheSamePixels) {
  std::string fault;
  std::optional<icon_pixels> read = read_ico(ico::encode_icon(desktop::program_icon()), fault);
  ASSERT_TRUE(read) << fault;
  EXPECT_EQ(*read, desktop::program_icon());
}

TEST(IconIco, EveryPaletteColourAndItsPlaceSurviveTheRoundTrip) {
  // Each 8-pixel run of a row in one colour, so that any mix-up of nibbles,
  // mask bits, rows or palette entries shows as a wrong pixel.
  icon_pixels icon;
  for (int y = 0; y < icon_size; ++y) {
    for (int x = 0; x < icon_size; ++x) {
      auto at = static_cast<std::size_t>((y * icon_size + x) * 4);
      const int index = (y + x / 8 + x % 2) % 17;  // 16: transparent
      if (index == 16) continue;
      const ico::rgb& colour = ico::standard_palette[static_cast<std::size_t>(index)];
      icon.argb[at] = 255;
      icon.argb[at + 1] = colour.red;
      icon.argb[at + 2] = colour.green;
      icon.argb[at + 3] = colour.blue;
    }
  }
  std::string fault;
  std::optional<icon_pixels> read = read_ico(ico::encode_icon(icon), fault);
  ASSERT_TRUE(read) << fault;
  EXPECT_EQ(*read, icon);
}

TEST(IconIco, PicturesOutsideTheSixteenColoursGiveNoFile) {
  struct stray_case {
    const char* what;
    argb_pixel pixel;
  };
  const stray_case cases[] = {
      {"a colour of no palette entry", {255, 0x12, 0x34, 0x56}},
      {"half transparent", {128, 0xFF, 0xFF, 0x00}},
      {"nearly opaque", {254, 0x00, 0x00, 0x00}},
  };
  for (const stray_case& c : cases) {
    SCOPED_TRACE(c.what);
    icon_pixels icon = desktop::program_icon();
    auto at = static_cast<std::size_t>((20 * icon_size + 31) * 4);
    icon.argb[at] = c.pixel.alpha;
    icon.argb[at + 1] = c.pixel.red;
    icon.argb[at + 2] = c.pixel.green;
    icon.argb[at + 3] = c.pixel.blue;
    EXPECT_TRUE(ico::encode_icon(icon).empty());
  }
  // Transparent pixels carry no colour that matters, whatever their bytes say.
  icon_pixels icon = desktop::program_icon();
  icon.argb[1] = 0x12;
  EXPECT_FALSE(ico::encode_icon(icon).empty());
}

}  // namespace
