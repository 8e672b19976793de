// What the event log's tests share: the shape of a time stamp, and a log file in
// a scratch directory of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "service/event_log.h"
#include "test_support.h"

namespace event_log_support {

inline bool one_of(std::string_view name, std::string_view names) {
  std::size_t at = names.find(name);
  return name.size() == 3 && at != std::string_view::npos && at % 3 == 0;
}

// "Www Mmm dd hh:mm:ss yyyy": English names, digits and separators in their places.
inline bool has_time_stamp_shape(const std::string& stamp) {
  const std::string_view layout = "... ... 99 99:99:99 9999";
  if (stamp.size() != layout.size()) return false;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    if (layout[i] == '9' ? !digit : layout[i] != '.' && stamp[i] != layout[i]) return false;
  }
  return one_of(stamp.substr(0, 3), "SunMonTueWedThuFriSat") &&
         one_of(stamp.substr(4, 3), "JanFebMarAprMayJunJulAugSepOctNovDec");
}

class EventLog : public testing::Test {
 protected:
  test_support::scratch_file log;
  settings config = logging_to(log.path());

  static settings logging_to(const std::string& path) {
    settings with_log;
    with_log.log_file = path;
    return with_log;
  }
};

}  // namespace event_log_support
