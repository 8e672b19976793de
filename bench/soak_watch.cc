/*
 * Samples a server's resident memory and open descriptors from /proc; sample_server gives a sample
 * only when both reads succeed.
 */
#include "soak_watch.h"

#include <dirent.h>

#include <fstream>
#include <string>

namespace soak {

namespace {

std::optional<long> resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  // Scans word by word for "VmRSS:" and takes the number after it; a missing file or line gives
  // nothing.
  while (status >> word) {
    long value = 0;
    if (word == "VmRSS:" && status >> value) return value;
  }
  return std::nullopt;
}

std::optional<long> open_descriptors(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd";
  DIR* directory = opendir(path.c_str());
  if (directory == nullptr) return std::nullopt;
  long count = 0;
  while (const dirent* entry = readdir(directory)) {
    // Descriptor entries are numbers, so this leaves out only "." and "..".
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(directory);
  return count;
}

}  // namespace

std::optional<server_sample> sample_server(pid_t pid) {
  auto resident = resident_kb(pid);
  auto descriptors = open_descriptors(pid);
  if (!resident || !descriptors) return std::nullopt;
  return server_sample{*resident, *descriptors};
}

}  // namespace soak
