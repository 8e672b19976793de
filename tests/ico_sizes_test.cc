// The Windows icon at the sizes Windows draws it: the 16-colour 32 by 32 image the
// program has always carried comes first and unchanged, then one 32-bit image per
// size, each the nearest-neighbour copy the Linux icon theme gets, read back field
// by field as a Windows loader reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "../res/ico_writer.h"
#include "desktop/icon.h"

namespace {

// Reads an unsigned little-endian 16-bit value, low byte first: the bytes 0x20 and 0x01 give
// 0x0120, which is 288. Both bytes must lie inside the span, because nothing here checks the
// range.
std::size_t little_endian_16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::size_t>(bytes[at] | bytes[at + 1] << 8);
}

// Joins two 16-bit halves, with the half at `at` as the low one: the bytes 28 00 00 00 give 40.
std::size_t little_endian_32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return little_endian_16(bytes, at) | little_endian_16(bytes, at + 2) << 16;
}

// One 16-byte directory entry, with each field widened to size_t so that a whole entry can be
// compared with ==. Width, height and colours come from single bytes, so they only range over 0 to
// 255.
struct entry {
  std::size_t width, height, colours, planes, bits, bytes, offset;
  friend bool operator==(const entry&, const entry&) = default;
};

// The count sits at byte 4, after the reserved and type words, and entries start at byte 6, 16
// bytes each. The sixth entry (i 5) is therefore read at 86. The file must be long enough for all
// the entries it counts.
std::vector<entry> directory_of(std::span<const std::uint8_t> file) {
  std::vector<entry> entries;
  const std::size_t count = little_endian_16(file, 4);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 16 * i;
    entries.push_back({file[at], file[at + 1], file[at + 2], little_endian_16(file, at + 4),
                       little_endian_16(file, at + 6), little_endian_32(file, at + 8), little_endian_32(file, at + 12)});
  }
  return entries;
}

// A 32-bit image read back as ARGB32 rows top to bottom, or a fault.
std::optional<std::vector<std::uint8_t>> read_true_colour(std::span<const std::uint8_t> image, std::size_t side,
                                                          std::string& fault) {
  const std::vector<std::size_t> header = {little_endian_32(image, 0),  little_endian_32(image, 4),
                                           little_endian_32(image, 8),  little_endian_16(image, 12),
                                           little_endian_16(image, 14), little_endian_32(image, 16)};
  // The header must read 40 bytes long, side wide, 2 * side high (the colour bitmap and the mask
  // together), one plane, 32 bits and compression 0.
  if (header != std::vector<std::size_t>{40, side, 2 * side, 1, 32, 0}) {
    fault = "not an uncompressed 32-bit BITMAPINFOHEADER of side by 2 * side";
    return std::nullopt;
  }
  // One mask bit per pixel, with each row padded to a multiple of four bytes: side 9 gives 4 bytes
  // a row, and side 33 gives (33 + 31) / 32 * 4 = 8.
  const std::size_t mask_row = (side + 31) / 32 * 4;
  // The image must be exactly this long, with nothing after the mask: side 16 needs 40 + 1024 + 16
  // * 4 = 1128 bytes.
  if (image.size() != 40 + side * side * 4 + mask_row * side) {
    fault = "image of " + std::to_string(image.size()) + " bytes";
    return std::nullopt;
  }
  std::vector<std::uint8_t> argb(side * side * 4);
  const std::size_t mask_at = 40 + side * side * 4;
  for (std::size_t y = 0; y < side; ++y) {
    // Rows are stored bottom to top, so output row y comes from stored row side - 1 - y.
    const std::size_t row = side - 1 - y;
    for (std::size_t x = 0; x < side; ++x) {
      const std::uint8_t* bgra = &image[40 + (row * side + x) * 4];
      std::uint8_t* pixel = &argb[(y * side + x) * 4];
      // Stored bytes run blue, green, red, alpha, and are turned round into alpha, red, green,
      // blue.
      pixel[0] = bgra[3];
      pixel[1] = bgra[2];
      pixel[2] = bgra[1];
      pixel[3] = bgra[0];
      // Mask bits run most significant first, so x 9 is bit 0x40 of byte 1 of its row.
      const bool masked = (image[mask_at + row * mask_row + x / 8] & (0x80 >> (x % 8))) != 0;
      // A set mask bit must go with alpha 0, and a clear one with any non-zero alpha.
      if (masked != (pixel[0] == 0)) {
        fault = "mask bit of pixel " + std::to_string(x) + "," + std::to_string(y) + " disagrees with its alpha";
        return std::nullopt;
      }
    }
  }
  return argb;
}

TEST(IcoSizes, TheSixteenColourImageComesFirstThenEachSizeInTrueColour) {
  const int sizes[] = {16, 20, 24, 32, 48};
  const std::vector<std::uint8_t> file = ico::encode_icon_with_sizes(desktop::program_icon(), sizes);
  // The classic file alone puts its one image after the 6-byte header and one 16-byte entry, that
  // is at byte 22, so the image takes up its size minus 22.
  const std::vector<std::uint8_t> classic = ico::encode_icon(desktop::program_icon());
  ASSERT_FALSE(file.empty());
  ASSERT_EQ(little_endian_16(file, 0), 0u);
  ASSERT_EQ(little_endian_16(file, 2), 1u);  // an icon

  const std::vector<entry> entries = directory_of(file);
  ASSERT_EQ(entries.size(), 6u);
  const std::size_t classic_image_bytes = classic.size() - 22;
  // With six entries, the first image starts after 6 + 16 * 6 = 102 bytes.
  EXPECT_EQ(entries[0], (entry{32, 32, 16, 1, 4, classic_image_bytes, 6 + 16 * 6}));
  // The classic image, byte for byte as the program carried it alone.
  EXPECT_TRUE(std::equal(classic.begin() + 22, classic.end(), file.begin() + static_cast<long>(entries[0].offset)));

  // Each image must begin where the one before it ends, and the last must end at the end of the
  // file, so no gaps and no overlaps are allowed.
  std::size_t next_offset = entries[0].offset + entries[0].bytes;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    // Entry i holds sizes[i - 1], because entry 0 is the classic image.
    const auto side = static_cast<std::size_t>(sizes[i - 1]);
    SCOPED_TRACE(side);
    EXPECT_EQ(entries[i].width, side);
    EXPECT_EQ(entries[i].height, side);
    // Colours 0 means the image has no palette.
    EXPECT_EQ(entries[i].colours, 0u);
    EXPECT_EQ(entries[i].bits, 32u);
    EXPECT_EQ(entries[i].offset, next_offset) << "images must follow one another";
    next_offset = entries[i].offset + entries[i].bytes;
    // This is checked before the subspan below, which needs the entry to lie within the file.
    ASSERT_LE(next_offset, file.size());

    std::string fault;
    auto pixels = read_true_colour(std::span(file).subspan(entries[i].offset, entries[i].bytes), side, fault);
    ASSERT_TRUE(pixels) << fault;
    // The 32-bit image must match scale_icon's output byte for byte.
    EXPECT_EQ(*pixels, desktop::scale_icon(desktop::program_icon(), sizes[i - 1]));
  }
  EXPECT_EQ(next_offset, file.size());
}

// Odd sides pad each mask row to four bytes; the widest a directory entry states
// is 255.
TEST(IcoSizes, OddSidesReadBackAndSidesBeyondTheDirectorysRangeGiveNoFile) {
  // Sides 1 and 9 pad a one- or two-byte mask row out to 4 bytes, 33 needs 8, and 255 is the
  // largest a width byte can hold.
  const int odd[] = {1, 9, 33, 255};
  const std::vector<std::uint8_t> file = ico::encode_icon_with_sizes(desktop::program_icon(), odd);
  const std::vector<entry> entries = directory_of(file);
  ASSERT_EQ(entries.size(), 5u);
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const auto side = static_cast<std::size_t>(odd[i - 1]);
    SCOPED_TRACE(side);
    std::string fault;
    auto pixels = read_true_colour(std::span(file).subspan(entries[i].offset, entries[i].bytes), side, fault);
    ASSERT_TRUE(pixels) << fault;
    EXPECT_EQ(*pixels, desktop::scale_icon(desktop::program_icon(), odd[i - 1]));
  }
  // A single size of 0, below 0 or above 255, even next to a good one, makes the whole result
  // empty.
  for (int beyond : {0, -1, 256}) {
    SCOPED_TRACE(beyond);
    const int sizes[] = {16, beyond};
    EXPECT_TRUE(ico::encode_icon_with_sizes(desktop::program_icon(), sizes).empty());
  }
}

}  // namespace
