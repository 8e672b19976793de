#include "output_file.h"

#include <cstdio>

bool write_output_file(const char* path, std::span<const std::uint8_t> bytes) {
  std::FILE* out = std::fopen(path, "wb");
  bool written = out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // A full disk may only show when the buffer is flushed at close.
  bool closed = out != nullptr && std::fclose(out) == 0;
  if (written && closed) return true;
  std::perror(path);
  std::remove(path);  // a half-written picture must not pass for a made one
  return false;
}
