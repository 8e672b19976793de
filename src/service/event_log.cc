#include "service/event_log.h"

#include <algorithm>
#include <cstring>
#include <optional>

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

namespace {

// The last stamp formatted. A busy log writes many entries a second, and the time
// zone is read once at start-up, so a second's stamp never changes: it is formatted
// when the second changes and reused until then. One thread writes the log.
struct time_stamp_cache {
  std::optional<std::time_t> second;
  char text[time_stamp_length + 1] = {};
  std::size_t length = 0;
};
time_stamp_cache last_stamp;

// Appends `part` at `at`, cut to what the entry has room for.
std::size_t append_cut(std::span<char, entry_limit> entry, std::size_t at, std::string_view part) {
  const std::size_t taken = std::min(part.size(), entry.size() - at);
  std::memcpy(entry.data() + at, part.data(), taken);
  return at + taken;
}

}  // namespace

std::string_view entry_time_stamp(std::time_t when) {
  if (last_stamp.second != when) {
    last_stamp.length = format_time_stamp(platform::local_time(when), last_stamp.text).size();
    last_stamp.second = when;
  }
  return {last_stamp.text, last_stamp.length};
}

void log_event(const settings& config, std::string_view text) {
  if (config.log_file.empty()) return;
  // The text as a C string would be written: up to its first NUL, if any.
  text = text.substr(0, text.find('\0'));
  char entry[entry_limit];
  std::size_t length = append_cut(entry, 0, entry_time_stamp(std::time(nullptr)));
  length = append_cut(entry, length, ": ");
  length = append_cut(entry, length, text);
  platform::append_whole_entry(config.log_file, {entry, length});
}

std::string event_log_problem(const settings& config) {
  if (config.log_file.empty()) return "";
  return platform::append_problem(config.log_file);
}
