// Loaded into the built wrenfold (LD_PRELOAD) by the tests that run it out of
// memory: its operator new fails from the Nth call on, counted from 0, where N
// is WRENFOLD_TEST_FAILING_ALLOCATION, as it fails once the heap is exhausted:
// through the new handler when one is installed, else by throwing
// std::bad_alloc. Without the variable, every allocation succeeds.
#include <cstdlib>
#include <new>

namespace {

long first_failing_allocation() {
  const char* value = std::getenv("WRENFOLD_TEST_FAILING_ALLOCATION");
  return value == nullptr ? -1 : std::strtol(value, nullptr, 10);
}

long allocations_made = 0;

bool this_allocation_fails() {
  static const long first_failing = first_failing_allocation();
  return first_failing >= 0 && allocations_made++ >= first_failing;
}

}  // namespace

void* operator new(std::size_t size) {
  const bool fails = this_allocation_fails();
  for (;;) {
    if (!fails) {
      if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

#include "free_backed_delete.h"
