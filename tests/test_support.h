// Small fixtures shared by the tests: scratch files, the event log's entries, a
// TCP client on loopback and connected socket pairs. What needs the platform's
// sockets or files comes from test_support_posix.h or test_support_win32.h.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include "test_support_win32.h"
#else
#include "test_support_posix.h"
#endif

namespace test_support {

// In text mode, so that what was written in text mode reads back as it was
// written: on Windows each line end went out as CR LF.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The entries of an event log with their 24-character time stamp and ": " taken
// off, each with its own line end. Entries are split after each LF.
inline std::vector<std::string> log_texts(const std::string& path) {
  std::vector<std::string> texts;
  std::string all = read_file(path);
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    end = end == std::string::npos ? all.size() : end + 1;
    std::string line = all.substr(start, end - start);
    texts.push_back(line.size() >= 26 ? line.substr(26) : line);
    start = end;
  }
  return texts;
}

}  // namespace test_support
