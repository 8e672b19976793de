// printf-style formatting into a fixed buffer: every text the service emits comes
// from one format, the compiler checks each format against its arguments, and
// nothing is allocated. A text longer than the buffer is cut to fit.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// Formats into the buffer, terminator included, and returns the text written:
// at most buffer.size() - 1 characters.
std::string_view format_into(std::span<char> buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
