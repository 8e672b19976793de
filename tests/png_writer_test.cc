// The PNG the build writes from the program's icon (res/png_writer), read back
// chunk by chunk and block by block: checksums, header, stored deflate blocks, rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../res/png_writer.h"
#include "desktop/icon.h"

using desktop::argb_pixel;
using desktop::icon_pixels;
using desktop::icon_size;

namespace {


// Each case is checked against both checksums. The trace shows only the byte count, and two cases
// are 9 bytes long, so a failure in either of those is told apart by its expected value alone.
TEST(IconPng, ChecksumsMatchTheirKnownValues) {
  struct checksum_case {
    std::vector<std::uint8_t> bytes;
    std::uint32_t crc;
    std::uint32_t adler;
  };
  auto text = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  const checksum_case cases[] = {
      {{}, 0x00000000, 0x00000001},
      {text("123456789"), 0xCBF43926, 0x091E01DE},
      {text("Wikipedia"), 0xADAAC02E, 0x11E60398},
      // Long enough that both Adler-32 sums wrap their modulus many times.
      {std::vector<std::uint8_t>(100000, 0xFF), 0x68C6CEC4, 0x149A302C},
  };
  for (const checksum_case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(png::crc32(c.bytes), c.crc);
    EXPECT_EQ(png::adler32(c.bytes), c.adler);
  }
}

// Filled in by read_png. Width and height come from IHDR. rgba holds the rows with their filter
// bytes stripped, four bytes per pixel. stored_blocks is how many deflate blocks inflate_stored
// walked.
struct png_image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  int stored_blocks = 0;
};

// Reads four bytes starting at at as one big-endian number. That is the byte order of PNG chunk
// lengths, CRCs and IHDR sizes, and of the zlib Adler-32 trailer. The caller must make sure at + 4
// fits in bytes.
std::uint32_t big_endian(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// Reads a stored block's two-byte LEN or NLEN field, low byte first: the bytes 0x05, 0x00 give 5.
std::size_t little_endian_16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::size_t{bytes[at]} | std::size_t{bytes[at + 1]} << 8;
}

// Inflates a zlib stream made only of stored blocks and checks its Adler-32.
std::optional<std::vector<std::uint8_t>> inflate_stored(std::span<const std::uint8_t> stream,
                                                        int& blocks, std::string& fault) {
  // The zlib header must name deflate in the low four bits of its first byte. Its two bytes, read
  // big-endian, must be divisible by 31. The preset-dictionary bit must be clear.
  if (stream.size() < 2 || (stream[0] & 0x0F) != 8 || (stream[0] * 256 + stream[1]) % 31 != 0 ||
      (stream[1] & 0x20) != 0) {
    fault = "bad zlib header";
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  std::size_t at = 2;
  for (bool final_block = false; !final_block;) {
    // One header byte plus LEN and NLEN make five bytes before any data.
    if (at + 5 > stream.size()) {
      fault = "stream ends inside a block header";
      return std::nullopt;
    }
    // Stored blocks start on a byte: BFINAL, BTYPE 00, then padding bits of 0.
    if ((stream[at] & ~1) != 0) {
      fault = "not a stored block";
      return std::nullopt;
    }
    // Only a header byte of 1 ends the loop. A stream whose blocks are all marked 0 runs into the
    // end-of-stream fault above.
    final_block = stream[at] == 1;
    std::size_t length = little_endian_16(stream, at + 1);
    // NLEN must be the ones' complement of LEN: LEN 5 with NLEN 0xFFFA gives 5 ^ 0xFFFA = 0xFFFF.
    // The block's data must also lie wholly inside the stream.
    if ((length ^ little_endian_16(stream, at + 3)) != 0xFFFF || at + 5 + length > stream.size()) {
      fault = "bad block length";
      return std::nullopt;
    }
    auto data = stream.subspan(at + 5, length);
    out.insert(out.end(), data.begin(), data.end());
    at += 5 + length;
    ++blocks;
  }
  // After the final block exactly four bytes must remain: the Adler-32 of the inflated bytes,
  // big-endian. Trailing bytes or a wrong sum both fail.
  if (at + 4 != stream.size() || big_endian(stream, at) != png::adler32(out)) {
    fault = "bad Adler-32 or bytes after it";
    return std::nullopt;
  }
  return out;
}

// Reads back a PNG as the writer makes it: IHDR, IDAT chunks, IEND, each with a
// good CRC; 8-bit RGBA without interlace; stored deflate blocks; filter 0 rows.
std::optional<png_image> read_png(std::span<const std::uint8_t> file, std::string& fault) {
  // The eight-byte PNG signature must open the file before any chunk is read.
  constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || !std::equal(signature.begin(), signature.end(), file.begin())) {
    fault = "no PNG signature";
    return std::nullopt;
  }
  png_image image;
  std::vector<std::uint8_t> idat;
  std::vector<std::string> chunk_types;
  std::size_t at = 8;
  while (at < file.size()) {
    // A chunk is a four-byte length, a four-byte type, the data and a four-byte CRC, so 12 bytes
    // besides the data. The first test keeps the read of the length itself in bounds.
    if (at + 12 > file.size() || at + 12 + big_endian(file, at) > file.size()) {
      fault = "chunk runs past the end";
      return std::nullopt;
    }
    std::size_t length = big_endian(file, at);
    std::string type(file.begin() + static_cast<long>(at) + 4, file.begin() + static_cast<long>(at) + 8);
    auto data = file.subspan(at + 8, length);
    // The CRC covers the type and the data but not the length, hence the span that starts four
    // bytes in.
    if (big_endian(file, at + 8 + length) != png::crc32(file.subspan(at + 4, 4 + length))) {
      fault = "bad CRC on " + type;
      return std::nullopt;
    }
    chunk_types.push_back(type);
    if (type == "IHDR") {
      const std::vector<std::uint8_t> rgba_8_bit = {8, 6, 0, 0, 0};
      // IHDR holds width and height, then bit depth, colour type, compression, filter method and
      // interlace. Only this exact five-byte combination is accepted.
      if (length != 13 || !std::equal(rgba_8_bit.begin(), rgba_8_bit.end(), data.begin() + 8)) {
        fault = "not 8-bit RGBA without interlace";
        return std::nullopt;
      }
      image.width = big_endian(data, 0);
      image.height = big_endian(data, 4);
    }
    if (type == "IDAT") idat.insert(idat.end(), data.begin(), data.end());
    at += 12 + length;
  }
  // IHDR must be first, IEND last, and every other chunk IDAT. For IHDR, IDAT, IDAT, IEND the IDAT
  // count 2 plus 2 equals the 4 chunks. A second IHDR or any ancillary chunk breaks the count.
  if (chunk_types.size() < 3 || chunk_types.front() != "IHDR" || chunk_types.back() != "IEND" ||
      std::count(chunk_types.begin(), chunk_types.end(), "IDAT") + 2 !=
          static_cast<long>(chunk_types.size())) {
    fault = "chunks other than IHDR, IDAT..., IEND";
    return std::nullopt;
  }
  // The IDAT payloads are joined before inflating, since the zlib stream may be split across
  // chunks at any byte.
  std::optional<std::vector<std::uint8_t>> raw = inflate_stored(idat, image.stored_blocks, fault);
  if (!raw) return std::nullopt;
  std::size_t row_bytes = std::size_t{image.width} * 4;
  // Each row is one filter byte plus four bytes per pixel: a 32 by 32 image needs 32 × 129 = 4128
  // bytes.
  if (raw->size() != image.height * (1 + row_bytes)) {
    fault = "image data of the wrong size";
    return std::nullopt;
  }
  for (std::size_t row = 0; row < image.height; ++row) {
    auto line = std::span(*raw).subspan(row * (1 + row_bytes), 1 + row_bytes);
    // Filter type 0 leaves a row's bytes as they are, so they are copied straight after the filter
    // byte.
    if (line[0] != 0) {
      fault = "a row with a filter";
      return std::nullopt;
    }
    image.rgba.insert(image.rgba.end(), line.begin() + 1, line.end());
  }
  return image;
}

// The expected bytes walk the icon row by row, left to right, in red, green, blue, alpha order.
TEST(IconPng, ProgramIconReadsBackAsTheSamePixels) {
  const icon_pixels& icon = desktop::program_icon();
  std::string fault;
  std::optional<png_image> image = read_png(png::encode_icon(icon), fault);
  ASSERT_TRUE(image) << fault;
  EXPECT_EQ(image->width, 32u);
  EXPECT_EQ(image->height, 32u);
  std::vector<std::uint8_t> expected;
  for (int y = 0; y < icon_size; ++y) {
    for (int x = 0; x < icon_size; ++x) {
      argb_pixel pixel = icon.at(x, y);
      expected.insert(expected.end(), {pixel.red, pixel.green, pixel.blue, pixel.alpha});
    }
  }
  EXPECT_EQ(image->rgba, expected);
}

// encode_argb takes each pixel as alpha, red, green, blue. The loop checks that the PNG holds the
// same pixel rotated to red, green, blue, alpha.
TEST(IconPng, ScaledIconReadsBackAtItsSizeWithAlphaLast) {
  for (int size : {16, 22, 256}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> argb = desktop::scale_icon(desktop::program_icon(), size);
    auto side = static_cast<std::uint32_t>(size);
    std::string fault;
    std::optional<png_image> image = read_png(png::encode_argb(argb, side, side), fault);
    ASSERT_TRUE(image) << fault;
    EXPECT_EQ(image->width, side);
    EXPECT_EQ(image->height, side);
    ASSERT_EQ(image->rgba.size(), argb.size());
    for (std::size_t at = 0; at < argb.size(); at += 4) {
      ASSERT_EQ(image->rgba[at + 3], argb[at]) << "alpha of byte " << at;
      ASSERT_EQ(image->rgba[at], argb[at + 1]) << "red of byte " << at;
      ASSERT_EQ(image->rgba[at + 1], argb[at + 2]) << "green of byte " << at;
      ASSERT_EQ(image->rgba[at + 2], argb[at + 3]) << "blue of byte " << at;
    }
  }
  // A buffer one byte short of 4 by 4 pixels gives no file at all.
  EXPECT_TRUE(png::encode_argb(std::vector<std::uint8_t>(4 * 4 * 4 - 1), 4, 4).empty());
}

TEST(IconPng, ImageLargerThanOneStoredBlockReadsBackWhole) {
  // 300 rows of 1201 bytes: more than five full stored blocks.
  constexpr std::uint32_t width = 300;
  constexpr std::uint32_t height = 300;
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  // The bytes change with position, so a block that is dropped, repeated or put at the wrong
  // offset shows up in the final comparison.
  for (std::size_t at = 0; at < rgba.size(); ++at) rgba[at] = static_cast<std::uint8_t>(at * 7 + at / 1000);
  std::string fault;
  std::optional<png_image> image = read_png(png::encode_rgba(rgba, width, height), fault);
  ASSERT_TRUE(image) << fault;
  // If the data ever fit in one block, the joining of blocks would go untested.
  EXPECT_GE(image->stored_blocks, 2) << "the case needs more than one block";
  EXPECT_EQ(image->width, width);
  EXPECT_EQ(image->height, height);
  EXPECT_EQ(image->rgba, rgba);
}

// Sixteen pixels make 64 bytes. A size of 4 by 5 asks for 80, a zero width asks for none, and 63
// bytes are one short. Only the exact fit gives a file.
TEST(IconPng, PixelsThatDoNotFitTheSizeGiveNoFile) {
  std::vector<std::uint8_t> rgba(4 * 4 * 4);
  EXPECT_TRUE(png::encode_rgba(rgba, 4, 5).empty());
  EXPECT_TRUE(png::encode_rgba(rgba, 0, 4).empty());
  EXPECT_TRUE(png::encode_rgba(std::span(rgba).first(63), 4, 4).empty());
  EXPECT_FALSE(png::encode_rgba(rgba, 4, 4).empty());
}

}  // namespace
