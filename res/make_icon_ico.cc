// Build step: writes the program's icon as a Windows .ico file, the icon resource
// the Windows program carries, from the same decoded pixels every other copy of
// the icon comes from: the 32 by 32 16-colour image first, then the sizes Windows
// draws it at in true colour, so that it never scales the picture itself (16 in
// the tray, 20 and 24 there at 125 and 150 % scaling, 32 and 48 in Explorer).
#include <cstdio>

#include "desktop/icon.h"
#include "ico_writer.h"
#include "output_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_icon_ico OUTPUT.ico\n", stderr);
    return 1;
  }
  constexpr int true_colour_sizes[] = {16, 20, 24, 32, 48};
  std::vector<std::uint8_t> file = ico::encode_icon_with_sizes(desktop::program_icon(), true_colour_sizes);
  if (file.empty()) {
    std::fputs("make_icon_ico: the icon has a colour outside the standard 16\n", stderr);
    return 1;
  }
  return write_output_file(argv[1], file) ? 0 : 1;
}
