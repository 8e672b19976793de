// Checking a server's event log after a soak: every line whole (a 24-character
// time stamp, ": ", the text, CR LF), and each entry owed to a client there
// as often as that client's behaviour allows, nothing more.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "soak_mix.h"

namespace soak {

class owed_entries {
 public:
  void add(const owed_entry& entry);
  struct bounds {
    std::uint64_t at_least = 0;
    std::uint64_t at_most = 0;
  };
  const std::unordered_map<std::string, bounds>& all() const { return owed_; }

 private:
  std::unordered_map<std::string, bounds> owed_;
};

struct log_report {
  std::uint64_t lines = 0;
  std::uint64_t broken_lines = 0;      // not stamp, ": ", text, CR LF
  std::uint64_t unexpected = 0;        // entries nobody was owed, or more than allowed
  std::uint64_t missing = 0;           // owed entries that are not there often enough
  std::set<std::string> client_names;  // as the server named the clients
  std::vector<std::string> examples;   // the first few faults, for the reader
  bool passed() const { return broken_lines == 0 && unexpected == 0 && missing == 0; }
};

// The size of the log now: where this run's entries will start.
std::uint64_t log_size(const std::string& path);

// Waits until the log has stopped growing for a while (entries for clients
// that reset may still be on their way), at most `limit_seconds`.
void wait_for_quiet_log(const std::string& path, int limit_seconds);

// Reads the log from `offset` on and compares its entries with what was owed.
log_report check_log(const std::string& path, std::uint64_t offset, const owed_entries& owed);

}  // namespace soak
