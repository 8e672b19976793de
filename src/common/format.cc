/*
 * Formats with vsnprintf into the caller's buffer and returns a view of what fits; an encoding
 * error leaves the buffer empty.
 */
#include "common/format.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

std::string_view format_into(std::span<char> buffer, const char* format, ...) {
  if (buffer.empty()) return {};
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
  va_end(arguments);
  if (length < 0) {
    buffer[0] = '\0';
    return {};
  }
  return {buffer.data(), std::min(static_cast<std::size_t>(length), buffer.size() - 1)};
}
