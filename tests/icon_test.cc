// The program's icon: the XPM decoder against good and damaged pictures, the face
// the icon must show, and its copies scaled to the sizes a tray asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "desktop/icon.h"

using desktop::argb_pixel;
using desktop::icon_pixels;
using desktop::icon_size;

namespace {

// Values are in argb_pixel's order of alpha, red, green, blue; transparent is all four zero.
constexpr argb_pixel transparent{0, 0, 0, 0};
constexpr argb_pixel black{255, 0, 0, 0};
constexpr argb_pixel yellow{255, 255, 255, 0};
constexpr argb_pixel red{255, 255, 0, 0};

// The four bytes of pixel (x, y) as they lie in the icon's buffer.
std::array<std::uint8_t, 4> bytes_at(const icon_pixels& icon, int x, int y) {
  // Row-major with four bytes per pixel: (5, 2) starts at (2 * 32 + 5) * 4 = 276.
  auto at = static_cast<std::size_t>((y * icon_size + x) * 4);
  return {icon.argb[at], icon.argb[at + 1], icon.argb[at + 2], icon.argb[at + 3]};
}

// ---------------------------------------------------------------------------------
// Decoding XPM text

// A well-formed picture as its strings: header, three colours, 32 rows of 'o'
// with a black pixel at (0, 0) and (5, 2) and a transparent one at (31, 31).
// Each case below changes one thing in it.
struct xpm_strings {
  // Index 0 is the header, indexes 1 to 3 are the colour lines, and the rows begin at index 4.
  static constexpr std::size_t first_row = 4;

  std::vector<std::string> lines;
  std::optional<std::size_t> null_at;  // this string is passed as a null pointer

  xpm_strings() {
    lines = {"32 32 3 1", "  c None", ". c #000000", "o c #123456"};
    for (int y = 0; y < icon_size; ++y) lines.emplace_back(icon_size, 'o');
    // row(y)[x] puts the black pixels at x 0, y 0 and x 5, y 2, so a decoder that swapped x and y
    // would show it at (2, 5).
    row(0)[0] = '.';
    row(2)[5] = '.';
    row(31)[31] = ' ';
  }
  // This only points at a row while the header and all three colour lines are still in place.
  // Cases that remove lines must not call it afterwards.
  std::string& row(int y) { return lines[first_row + static_cast<std::size_t>(y)]; }
  std::string& colour_of_o() { return lines[3]; }

  // The pointers come from the strings in lines, so they are only good until lines changes.
  // null_at blanks one of them after they are all gathered, so the other strings stay as they
  // were.
  std::optional<icon_pixels> decode() const {
    std::vector<const char*> strings;
    for (const std::string& line : lines) strings.push_back(line.c_str());
    if (null_at) strings[*null_at] = nullptr;
    return desktop::decode_xpm(strings);
  }
};

TEST(IconXpm, DecodesEachPixelAsAlphaRedGreenBlueRowsTopToBottom) {
  std::optional<icon_pixels> icon = xpm_strings().decode();
  ASSERT_TRUE(icon);
  using bytes = std::array<std::uint8_t, 4>;
  // (1, 0) is an 'o', coloured #123456, which comes out as FF 12 34 56: alpha first, then red,
  // green and blue.
  EXPECT_EQ(bytes_at(*icon, 1, 0), (bytes{0xFF, 0x12, 0x34, 0x56}));
  EXPECT_EQ(bytes_at(*icon, 0, 0), (bytes{0xFF, 0x00, 0x00, 0x00}));
  // None clears all four bytes, not just alpha.
  EXPECT_EQ(bytes_at(*icon, 31, 31), (bytes{0x00, 0x00, 0x00, 0x00}));
  // Row 2, column 5 is black; its mirror across the diagonal is not.
  EXPECT_EQ(bytes_at(*icon, 5, 2), (bytes{0xFF, 0x00, 0x00, 0x00}));
  EXPECT_EQ(bytes_at(*icon, 2, 5), (bytes{0xFF, 0x12, 0x34, 0x56}));
  // at() must give the same pixel the raw bytes show.
  EXPECT_EQ(icon->at(5, 2), black);
  // (30, 31) lies beside the transparent pixel and must still be 'o', so only (31, 31) changed.
  EXPECT_EQ(icon->at(30, 31), (argb_pixel{255, 0x12, 0x34, 0x56}));
}

// Each case makes one change to the good picture, through change, and the picture must be decoded
// or refused because of that change alone.
struct xpm_case {
  const char* name;
  std::function<void(xpm_strings&)> change;
};

// colour_of_o is the pixel that (1, 0) must decode to after the change.
struct accepted_case : xpm_case {
  argb_pixel colour_of_o;
};

// The decoder accepts a six-number header (with a hot spot), any mix of blanks and tabs, other
// contexts around one c, lower-case hex, and None in any case.
TEST(IconXpm, ReadsTheOtherWaysToWriteAValidPicture) {
  const accepted_case cases[] = {
      {{"hot spot in the header", [](xpm_strings& x) { x.lines[0] = "32 32 3 1 16 16"; }},
       {255, 0x12, 0x34, 0x56}},
      {{"tabs and runs of blanks", [](xpm_strings& x) { x.lines[0] = " 32\t32  3 1 "; }},
       {255, 0x12, 0x34, 0x56}},
      {{"other contexts around c",
        [](xpm_strings& x) { x.colour_of_o() = "o s face m #FFFFFF c #123456 g4 #808080"; }},
       {255, 0x12, 0x34, 0x56}},
      {{"lower-case hex", [](xpm_strings& x) { x.colour_of_o() = "o c #abcdef"; }},
       {255, 0xAB, 0xCD, 0xEF}},
      {{"none in any case", [](xpm_strings& x) { x.colour_of_o() = "o\tc NoNe"; }}, transparent},
  };
  for (const accepted_case& c : cases) {
    SCOPED_TRACE(c.name);
    xpm_strings xpm;
    c.change(xpm);
    std::optional<icon_pixels> icon = xpm.decode();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->at(1, 0), c.colour_of_o);
    // (0, 0) staying black shows that the rest of the picture decoded unchanged.
    EXPECT_EQ(icon->at(0, 0), black);
  }
}

TEST(IconXpm, RejectsEveryDamagedPicture) {
  // Builds a case that replaces the colour line of 'o'. It keeps the pointer to the string
  // literal, which lives for the whole program.
  auto set_colour_of_o = [](const char* line) {
    return [line](xpm_strings& x) { x.colour_of_o() = line; };
  };
  // The refusals below hold the decoder to these rules: exactly four or six unsigned numbers in
  // the header, 32 by 32, one character per pixel, as many distinct colour lines as counted, each
  // colour #RRGGBB or None under exactly one c among known contexts, and exactly 32 rows of 32
  // known keys with nothing after them.
  const xpm_case cases[] = {
      {"no strings at all", [](xpm_strings& x) { x.lines.clear(); }},
      {"header of three numbers", [](xpm_strings& x) { x.lines[0] = "32 32 3"; }},
      {"header with a word", [](xpm_strings& x) { x.lines[0] = "32 32 three 1"; }},
      {"header with extensions", [](xpm_strings& x) { x.lines[0] = "32 32 3 1 XPMEXT"; }},
      {"header of five numbers", [](xpm_strings& x) { x.lines[0] = "32 32 3 1 0"; }},
      {"header of seven numbers", [](xpm_strings& x) { x.lines[0] = "32 32 3 1 0 0 0"; }},
      {"signed width", [](xpm_strings& x) { x.lines[0] = "+32 32 3 1"; }},
      {"null header", [](xpm_strings& x) { x.null_at = 0; }},
      {"16 wide with rows of 16",
       [](xpm_strings& x) {
         // The header and the rows agree at 16 wide, so the refusal can only come from the width.
         x.lines[0] = "16 32 3 1";
         for (int y = 0; y < icon_size; ++y) x.row(y).resize(16);
       }},
      {"31 high with 31 rows",
       [](xpm_strings& x) {
         // The header and the row count agree at 31, so only the height is at fault.
         x.lines[0] = "32 31 3 1";
         x.lines.pop_back();
       }},
      {"two characters per pixel", [](xpm_strings& x) { x.lines[0] = "32 32 3 2"; }},
      {"two characters per pixel throughout",
       [](xpm_strings& x) {
         // A picture that is consistent throughout at two characters per pixel is still refused.
         x.lines = {"32 32 1 2", "oo c #123456"};
         for (int y = 0; y < icon_size; ++y) x.lines.emplace_back(2 * icon_size, 'o');
       }},
      {"width 16", [](xpm_strings& x) { x.lines[0] = "16 32 3 1"; }},
      {"height 64", [](xpm_strings& x) { x.lines[0] = "32 64 3 1"; }},
      {"no colours",
       [](xpm_strings& x) {
         x.lines[0] = "32 32 0 1";
         x.lines.erase(x.lines.begin() + 1, x.lines.begin() + 4);
       }},
      {"more colours counted than given", [](xpm_strings& x) { x.lines[0] = "32 32 4 1"; }},
      {"key defined twice",
       [](xpm_strings& x) {
         // The count is raised to 4 to match the extra line, so the duplicate '.' is the only
         // fault.
         x.lines[0] = "32 32 4 1";
         x.lines.insert(x.lines.begin() + 4, ". c #FF0000");
       }},
      {"null colour line", [](xpm_strings& x) { x.null_at = 2; }},
      {"five hex digits", set_colour_of_o("o c #12345")},
      {"seven hex digits", set_colour_of_o("o c #1234567")},
      {"not a hex digit", set_colour_of_o("o c #12345G")},
      {"no hash", set_colour_of_o("o c 123456")},
      {"colour name", set_colour_of_o("o c blue")},
      {"context without a colour", set_colour_of_o("o c")},
      {"key alone", set_colour_of_o("o")},
      {"no c context", set_colour_of_o("o m #123456")},
      {"c twice", set_colour_of_o("o c #123456 c #654321")},
      {"unknown context", set_colour_of_o("o x #654321 c #123456")},
      {"no blank after the key", set_colour_of_o("oc #123456")},
      {"row with an unknown key", [](xpm_strings& x) { x.row(10)[7] = 'x'; }},
      {"short row", [](xpm_strings& x) { x.row(5).pop_back(); }},
      {"empty row", [](xpm_strings& x) { x.row(31).clear(); }},
      {"long row", [](xpm_strings& x) { x.row(5).push_back('o'); }},
      {"a row missing", [](xpm_strings& x) { x.lines.pop_back(); }},
      {"a string after the last row", [](xpm_strings& x) { x.lines.emplace_back(icon_size, 'o'); }},
      {"null row", [](xpm_strings& x) { x.null_at = xpm_strings::first_row + 31; }},
  };
  for (const xpm_case& c : cases) {
    SCOPED_TRACE(c.name);
    xpm_strings xpm;
    c.change(xpm);
    EXPECT_FALSE(xpm.decode());
  }
}

// ---------------------------------------------------------------------------------
// The face

// The black areas of the icon, each a set of pixels joined through any of their
// eight neighbours.
struct black_area {
  std::vector<std::pair<int, int>> pixels;  // (x, y)

  // An empty area holds for any test.
  bool all(const std::function<bool(int, int)>& holds) const {
    return std::all_of(pixels.begin(), pixels.end(), [&](auto p) { return holds(p.first, p.second); });
  }
  bool contains(int x, int y) const {
    return std::find(pixels.begin(), pixels.end(), std::pair{x, y}) != pixels.end();
  }
};

// A square of ARGB32 pixels, rows top to bottom: the icon or a scaled copy of it.
struct picture {
  // argb must hold side * side * 4 bytes; at() does not check x, y or the length. The span owns
  // nothing, so the icon or vector it views must outlive it.
  int side = 0;
  std::span<const std::uint8_t> argb;

  argb_pixel at(int x, int y) const {
    auto at = static_cast<std::size_t>((y * side + x) * 4);
    return {argb[at], argb[at + 1], argb[at + 2], argb[at + 3]};
  }
};

picture whole(const icon_pixels& icon) {
  return {icon_size, icon.argb};
}

// Flood fill over the eight neighbours using a stack. A pixel is marked seen when it is pushed, so
// none is pushed twice, and each area is found from its first pixel in top-to-bottom,
// left-to-right order. Only exact black counts: alpha 255 with zero red, green and blue.
std::vector<black_area> black_areas(const picture& image) {
  const int side = image.side;
  std::vector<black_area> areas;
  std::vector<bool> seen(static_cast<std::size_t>(side * side));
  auto index = [side](int x, int y) { return static_cast<std::size_t>(y * side + x); };
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      if (seen[index(x, y)] || image.at(x, y) != black) continue;
      black_area area;
      std::vector<std::pair<int, int>> todo = {{x, y}};
      seen[index(x, y)] = true;
      while (!todo.empty()) {
        auto [px, py] = todo.back();
        todo.pop_back();
        area.pixels.emplace_back(px, py);
        // dx and dy both 0 name the pixel itself, which is already seen and so gets skipped.
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            int nx = px + dx;
            int ny = py + dy;
            if (nx < 0 || ny < 0 || nx >= side || ny >= side) continue;
            if (seen[index(nx, ny)] || image.at(nx, ny) != black) continue;
            seen[index(nx, ny)] = true;
            todo.emplace_back(nx, ny);
          }
        }
      }
      areas.push_back(area);
    }
  }
  return areas;
}

// 16 for the 32-pixel icon.
constexpr int middle = icon_size / 2;

TEST(IconProgram, CornersAreTransparentAndTheDiscIsYellow) {
  const icon_pixels& icon = desktop::program_icon();
  const int last = icon_size - 1;
  EXPECT_EQ(icon.at(0, 0).alpha, 0);
  EXPECT_EQ(icon.at(last, 0).alpha, 0);
  EXPECT_EQ(icon.at(0, last).alpha, 0);
  EXPECT_EQ(icon.at(last, last).alpha, 0);
  // Between the eyes and the mouth, and on the forehead.
  EXPECT_EQ(icon.at(middle, middle), yellow);
  EXPECT_EQ(icon.at(middle, 5), yellow);
}

// Rows 15 and 16 are each walked from both edges and must pass through transparent pixels, then a
// black outline, then yellow.
TEST(IconProgram, MiddleRowsCrossABlackOutlineIntoTheYellowDisc) {
  const icon_pixels& icon = desktop::program_icon();
  for (int y : {middle - 1, middle}) {
    for (int step : {1, -1}) {
      SCOPED_TRACE("row " + std::to_string(y) + (step > 0 ? " from the left" : " from the right"));
      int x = step > 0 ? 0 : icon_size - 1;
      while (x >= 0 && x < icon_size && icon.at(x, y).alpha == 0) x += step;
      // This stops the test before at() is called on a column outside the picture if a row were
      // transparent all the way across.
      ASSERT_TRUE(x >= 0 && x < icon_size);
      EXPECT_EQ(icon.at(x, y), black) << "at the disc's edge, x " << x;
      while (x >= 0 && x < icon_size && icon.at(x, y) == black) x += step;
      ASSERT_TRUE(x >= 0 && x < icon_size);
      EXPECT_EQ(icon.at(x, y), yellow) << "inside the outline, x " << x;
    }
  }
}

// The face as black lines: the disc's outline, an eye in each upper quarter and a
// smile in the lower half, whatever the size it is drawn at.
void expect_outline_two_eyes_and_a_smile(const picture& image) {
  // Centre is 16 for side 32 and 11 for side 22. Pixels at the centre count as lower and right.
  const int centre = image.side / 2;
  std::vector<black_area> areas = black_areas(image);
  // This is an ASSERT because the code below dereferences the smile it finds.
  ASSERT_EQ(areas.size(), 4u) << "outline, two eyes and the smile";

  // The first opaque pixel on the centre row, found from the left, must belong to the outline's
  // area.
  int outline_x = 0;
  while (image.at(outline_x, centre).alpha == 0) ++outline_x;
  auto is_outline = [&](const black_area& area) { return area.contains(outline_x, centre); };
  auto upper = [centre](int, int y) { return y < centre; };
  auto lower = [centre](int, int y) { return y >= centre; };
  auto is_left_eye = [&](const black_area& area) {
    return area.all(upper) && area.all([centre](int x, int) { return x < centre; });
  };
  auto is_right_eye = [&](const black_area& area) {
    return area.all(upper) && area.all([centre](int x, int) { return x >= centre; });
  };
  // The outline spans both halves, so it cannot pass for the smile; the eyes lie wholly above the
  // centre, so they cannot either.
  auto is_smile = [&](const black_area& area) { return area.all(lower); };
  EXPECT_EQ(std::count_if(areas.begin(), areas.end(), is_outline), 1);
  EXPECT_EQ(std::count_if(areas.begin(), areas.end(), is_left_eye), 1);
  EXPECT_EQ(std::count_if(areas.begin(), areas.end(), is_right_eye), 1);
  ASSERT_EQ(std::count_if(areas.begin(), areas.end(), is_smile), 1);

  // A smile, not a frown: the line is lowest in the middle column, and its two
  // ends are higher than that.
  const black_area& smile = *std::find_if(areas.begin(), areas.end(), is_smile);
  // Gives -1 when the smile has no pixel in that column, which is always below the bottom and so
  // passes EXPECT_LT.
  auto lowest_in_column = [&](int column) {
    int lowest = -1;
    for (auto [x, y] : smile.pixels) {
      if (x == column) lowest = std::max(lowest, y);
    }
    return lowest;
  };
  // Pairs compare x first, so left_end is a pixel in the smile's leftmost column and right_end one
  // in its rightmost.
  auto [left_end, right_end] = std::minmax_element(smile.pixels.begin(), smile.pixels.end());
  int bottom = 0;
  for (auto pixel : smile.pixels) bottom = std::max(bottom, pixel.second);
  EXPECT_EQ(lowest_in_column(centre), bottom);
  EXPECT_LT(lowest_in_column(left_end->first), bottom);
  EXPECT_LT(lowest_in_column(right_end->first), bottom);
}

TEST(IconProgram, OutlineTwoEyesAboveTheMiddleAndASmileBelowIt) {
  expect_outline_two_eyes_and_a_smile(whole(desktop::program_icon()));
}

TEST(IconProgram, RedOpenMouthBelowTheMiddleIsEnclosedByTheSmile) {
  const icon_pixels& icon = desktop::program_icon();
  int red_pixels = 0;
  for (int y = 0; y < icon_size; ++y) {
    for (int x = 0; x < icon_size; ++x) {
      if (icon.at(x, y) != red) continue;
      ++red_pixels;
      EXPECT_GE(y, middle) << "red at x " << x;
      // Every side of the mouth meets more mouth or the black line around it.
      for (auto [nx, ny] : {std::pair{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}}) {
        // A neighbour outside the picture counts as an open edge and fails.
        bool inside = nx >= 0 && ny >= 0 && nx < icon_size && ny < icon_size;
        EXPECT_TRUE(inside && (icon.at(nx, ny) == red || icon.at(nx, ny) == black))
            << "open edge at " << nx << ", " << ny;
      }
    }
  }
  // Twenty pixels at least, so a stray red pixel or two cannot pass for the mouth.
  EXPECT_GE(red_pixels, 20) << "a mouth, not a speck";
}

TEST(IconProgram, EveryPixelIsTransparentOrOneOfTheSixteenColours) {
  // An opaque pixel must be one of these sixteen red, green and blue triples, and alpha must be
  // exactly 0 or 255, so a half-transparent edge fails here too.
  const std::set<std::array<std::uint8_t, 3>> palette = {
      {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
      {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
      {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
      {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
  };
  const icon_pixels& icon = desktop::program_icon();
  for (int y = 0; y < icon_size; ++y) {
    for (int x = 0; x < icon_size; ++x) {
      argb_pixel pixel = icon.at(x, y);
      ASSERT_TRUE(pixel.alpha == 0 || pixel.alpha == 255) << "at " << x << ", " << y;
      if (pixel.alpha == 255) {
        EXPECT_TRUE(palette.count({pixel.red, pixel.green, pixel.blue})) << "at " << x << ", " << y;
      }
    }
  }
}

TEST(IconProgram, BytesAreAlphaRedGreenBlue) {
  const icon_pixels& icon = desktop::program_icon();
  using bytes = std::array<std::uint8_t, 4>;
  EXPECT_EQ(bytes_at(icon, middle, middle), (bytes{0xFF, 0xFF, 0xFF, 0x00}));  // yellow
  EXPECT_EQ(bytes_at(icon, 0, middle), (bytes{0xFF, 0x00, 0x00, 0x00}));       // outline
  EXPECT_EQ(bytes_at(icon, 0, 0), (bytes{0x00, 0x00, 0x00, 0x00}));            // corner
}

// ---------------------------------------------------------------------------------
// Scaling for the icon theme

constexpr std::array hicolor_sizes = {16, 22, 24, 32, 48, 64, 128, 256};

// A picture whose every pixel names where it stands: red is x, green is y. A scaled
// copy of it shows which source pixel each new pixel was taken from.
icon_pixels coordinate_picture() {
  // Blue is left at whatever icon_pixels starts with; only alpha, red and green are set.
  icon_pixels icon;
  for (int y = 0; y < icon_size; ++y) {
    for (int x = 0; x < icon_size; ++x) {
      auto at = static_cast<std::size_t>((y * icon_size + x) * 4);
      icon.argb[at] = 255;
      // x and y never exceed 31, so each fits in a byte.
      icon.argb[at + 1] = static_cast<std::uint8_t>(x);
      icon.argb[at + 2] = static_cast<std::uint8_t>(y);
    }
  }
  return icon;
}

TEST(IconScale, EachNewPixelTakesTheSourcePixelUnderItsCentre) {
  const icon_pixels source = coordinate_picture();
  for (int size : hicolor_sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::vector<std::uint8_t> argb = desktop::scale_icon(source, size);
    ASSERT_EQ(argb.size(), static_cast<std::size_t>(size * size * 4));
    picture scaled{size, argb};
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        argb_pixel pixel = scaled.at(x, y);
        // The centre, (x + 1/2) * 32 / size, lies within source pixel [red, red + 1).
        ASSERT_LE(pixel.red * 2 * size, (2 * x + 1) * icon_size) << x << ", " << y;
        ASSERT_GT((pixel.red + 1) * 2 * size, (2 * x + 1) * icon_size) << x << ", " << y;
        ASSERT_LE(pixel.green * 2 * size, (2 * y + 1) * icon_size) << x << ", " << y;
        ASSERT_GT((pixel.green + 1) * 2 * size, (2 * y + 1) * icon_size) << x << ", " << y;
        ASSERT_EQ(pixel.alpha, 255);
      }
    }
  }
}

TEST(IconScale, RowsAndColumnsAreKeptOrRepeatedEvenlyAcrossThePicture) {
  const icon_pixels source = coordinate_picture();
  for (int size : hicolor_sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::vector<std::uint8_t> argb = desktop::scale_icon(source, size);
    picture scaled{size, argb};
    // How many new columns each source column became, read along the top row; rows
    // are sampled the same way, read down the first column.
    std::array<int, icon_size> columns{};
    std::array<int, icon_size> rows{};
    for (int i = 0; i < size; ++i) {
      ++columns[scaled.at(i, 0).red];
      ++rows[scaled.at(0, i).green];
    }
    for (const auto& counts : {columns, rows}) {
      auto [fewest, most] = std::minmax_element(counts.begin(), counts.end());
      // At 48, each source line is drawn 1 or 2 times. At 22, exactly 22 lines are drawn once each
      // and the other 10 are dropped.
      if (size >= icon_size) {
        // Every column kept, each drawn size / 32 times, give or take one.
        EXPECT_GE(*fewest, size / icon_size);
        EXPECT_LE(*most, (size + icon_size - 1) / icon_size);
      } else {
        // Never one drawn twice while another is dropped.
        EXPECT_LE(*most, 1);
        EXPECT_EQ(std::count(counts.begin(), counts.end(), 1), size);
      }
    }
  }
}

// Block is size / 32: at 64, pixel (5, 7) must equal source pixel (2, 3).
TEST(IconScale, MultiplesOfThirtyTwoDrawEachPixelAsASquareBlock) {
  const icon_pixels& icon = desktop::program_icon();
  for (int size : {32, 64, 128, 256}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const int block = size / icon_size;
    std::vector<std::uint8_t> argb = desktop::scale_icon(icon, size);
    ASSERT_EQ(argb.size(), static_cast<std::size_t>(size * size * 4));
    picture scaled{size, argb};
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        ASSERT_EQ(scaled.at(x, y), icon.at(x / block, y / block)) << x << ", " << y;
      }
    }
  }
}

TEST(IconScale, TheFaceSurvivesAtEveryThemeSize) {
  for (int size : hicolor_sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::vector<std::uint8_t> argb = desktop::scale_icon(desktop::program_icon(), size);
    picture scaled{size, argb};
    // At every size the corners stay clear and the centre stays yellow.
    EXPECT_EQ(scaled.at(0, 0).alpha, 0);
    EXPECT_EQ(scaled.at(size - 1, size - 1).alpha, 0);
    EXPECT_EQ(scaled.at(size / 2, size / 2), yellow);
    int red_below_centre = 0;
    for (int y = size / 2; y < size; ++y) {
      for (int x = 0; x < size; ++x) red_below_centre += scaled.at(x, y) == red ? 1 : 0;
    }
    EXPECT_GT(red_below_centre, 0) << "the open mouth";
    // Below 32, dropping whole rows and columns breaks the one-pixel outline in places;
    // from 32 up every line is kept.
    if (size >= icon_size) expect_outline_two_eyes_and_a_smile(scaled);
  }
}

TEST(IconScale, SizesOutsideTheRangeGiveNothing) {
  const icon_pixels& icon = desktop::program_icon();
  for (int size : {0, -1, -32, desktop::max_scaled_icon_size + 1}) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(desktop::scale_icon(icon, size).empty());
  }
  // Size 1 is the smallest accepted and gives one pixel, 4 bytes.
  EXPECT_EQ(desktop::scale_icon(icon, 1).size(), 4u);
  EXPECT_EQ(desktop::scale_icon(icon, desktop::max_scaled_icon_size).size(),
            static_cast<std::size_t>(desktop::max_scaled_icon_size * desktop::max_scaled_icon_size * 4));
}

// Drawing into a buffer of one's own: only a buffer of exactly the size's bytes
// is drawn into; anything else is refused and left as it was.
TEST(IconScale, IntoABufferOnlyOfTheSizesLength) {
  const icon_pixels& icon = desktop::program_icon();
  struct buffer_case {
    int size;
    std::size_t bytes;
    bool drawn;
  };
  // The cases are exact, one byte short, one pixel over, the smallest size, size 0, and a size too
  // large given a plausible buffer.
  const buffer_case cases[] = {
      {16, 16 * 16 * 4, true}, {16, 16 * 16 * 4 - 1, false}, {16, 16 * 16 * 4 + 4, false},
      {1, 4, true},            {0, 0, false},                 {desktop::max_scaled_icon_size + 1, 4, false},
  };
  for (const buffer_case& each : cases) {
    SCOPED_TRACE("size " + std::to_string(each.size) + ", " + std::to_string(each.bytes) + " bytes");
    // The buffer is prefilled with 0xAB so that any write on refusal shows.
    std::vector<std::uint8_t> argb(each.bytes, 0xAB);
    EXPECT_EQ(desktop::scale_icon_into(icon, each.size, argb), each.drawn);
    if (each.drawn) {
      // A drawn buffer must hold exactly what scale_icon gives for that size.
      EXPECT_EQ(argb, desktop::scale_icon(icon, each.size));
    } else {
      EXPECT_EQ(argb, std::vector<std::uint8_t>(each.bytes, 0xAB));
    }
  }
}

}  // namespace
