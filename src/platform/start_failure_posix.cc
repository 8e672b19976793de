#include <cstdio>

#include "platform/start_failure.h"

namespace platform {

// A terminal, the session's journal or systemd's: standard error always leads
// somewhere a person can look.
void report_start_failure(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void report_refused_command_line(std::string_view usage, std::string_view refusal) {
  std::fwrite(usage.data(), 1, usage.size(), stdout);
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(refusal.size()), refusal.data());
}

void report_warning(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace platform
