#include <cstdio>

#include "platform/start_failure.h"

namespace platform {

// A terminal, the session's journal or systemd's: standard error always leads
// somewhere a person can look.
void report_start_failure(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace platform
