// What a long run may not make a server hold: its resident size and its open
// descriptors, read from /proc while the server is quiet.
#pragma once

#include <sys/types.h>

#include <optional>

namespace soak {

struct server_sample {
  long resident_kb = 0;
  long descriptors = 0;
};

// Nothing when the process is gone (or its /proc entry cannot be read).
std::optional<server_sample> sample_server(pid_t pid);

}  // namespace soak
