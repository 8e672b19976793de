// Writing what a build tool made: the whole file or, on any failure, no file.
#pragma once

#include <cstdint>
#include <span>

// Writes bytes to path, replacing what was there. On failure, says why on
// standard error, removes what was written and returns false.
bool write_output_file(const char* path, std::span<const std::uint8_t> bytes);
