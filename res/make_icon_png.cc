// Build step: writes the program's icon as a PNG file of the given size for the
// desktop's icon theme, from the same decoded pixels the running program shows.
#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

#include "desktop/icon.h"
#include "output_file.h"
#include "png_writer.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: make_icon_png SIZE OUTPUT.png (SIZE in 1..%d)\n", desktop::max_scaled_icon_size);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  std::string_view size_text = argv[1];
  int size = 0;
  auto [end, error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
  if (error != std::errc() || end != size_text.data() + size_text.size()) return usage();

  std::vector<std::uint8_t> argb = desktop::scale_icon(desktop::program_icon(), size);
  if (argb.empty()) return usage();
  auto side = static_cast<std::uint32_t>(size);
  return write_output_file(argv[2], png::encode_argb(argb, side, side)) ? 0 : 1;
}
