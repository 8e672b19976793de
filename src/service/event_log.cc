#include "service/event_log.h"

#include "common/format.h"
#include "platform/log_file.h"

std::string_view format_time_stamp(const std::tm& local_time, std::span<char, time_stamp_length + 1> into) {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* day = local_time.tm_wday >= 0 && local_time.tm_wday < 7 ? days[local_time.tm_wday] : "???";
  const char* month = local_time.tm_mon >= 0 && local_time.tm_mon < 12 ? months[local_time.tm_mon] : "???";
  return format_into(into, "%s %s %02d %02d:%02d:%02d %04d", day, month, local_time.tm_mday, local_time.tm_hour,
                     local_time.tm_min, local_time.tm_sec, local_time.tm_year + 1900);
}

void start_event_log() {
  platform::read_time_zone();
}

void log_event(const settings& config, std::string_view text) {
  if (config.log_file.empty()) return;
  const std::tm local_time = platform::local_time_now();
  char stamp[time_stamp_length + 1];
  char entry[entry_limit + 1];
  platform::append_whole_entry(config.log_file, format_into(entry, "%s: %.*s", format_time_stamp(local_time, stamp).data(),
                                                           static_cast<int>(text.size()), text.data()));
}

std::string event_log_problem(const settings& config) {
  if (config.log_file.empty()) return "";
  return platform::append_problem(config.log_file);
}
