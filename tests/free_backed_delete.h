// The rest of a test's own operator new, which takes its memory with malloc so
// that it can refuse when told: new[] goes through it, and every delete gives
// back with free what was taken with malloc (a sanitizer checks that they match).
// Included once, by the one file of a program that replaces operator new.
#pragma once

#include <cstdlib>
#include <new>

void* operator new[](std::size_t size) {
  return operator new(size);
}

void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

void operator delete[](void* memory) noexcept {
  std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
