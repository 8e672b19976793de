// Build step: writes the program's icon as a Windows .ico file, the icon resource
// the Windows program carries, from the same decoded pixels every other copy of
// the icon comes from.
#include <cstdio>

#include "desktop/icon.h"
#include "ico_writer.h"
#include "output_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_icon_ico OUTPUT.ico\n", stderr);
    return 1;
  }
  std::vector<std::uint8_t> file = ico::encode_icon(desktop::program_icon());
  if (file.empty()) {
    std::fputs("make_icon_ico: the icon has a colour outside the standard 16\n", stderr);
    return 1;
  }
  return write_output_file(argv[1], file) ? 0 : 1;
}
