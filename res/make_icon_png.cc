// Build step: writes the program's icon as a PNG file of the given size for the
// desktop's icon theme, from the same decoded pixels the running program shows.
#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

#include "desktop/icon.h"
#include "png_writer.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: make_icon_png SIZE OUTPUT.png (SIZE in 1..%d)\n", desktop::max_scaled_icon_size);
  return 1;
}

bool write_file(const char* path, const std::vector<std::uint8_t>& file) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return false;
  bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  // A full disk may only show when the buffer is flushed at close.
  bool closed = std::fclose(out) == 0;
  return written && closed;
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
  if (!write_file(argv[2], png::encode_argb(argb, side, side))) {
    std::perror(argv[2]);
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
