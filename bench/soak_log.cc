/*
 * Checks a server's event log against the entries the soak's clients owe. Each planned client's
 * entry is summed into per-key bounds. `log_size` marks where this run's lines begin, and
 * `wait_for_quiet_log` runs before `check_log`. `count_entries` splits the new text into lines,
 * rejects any line not shaped as stamp, ": ", text, CR LF, and reduces the rest to keys with
 * `key_of`. `check_log` then compares in both directions: counts above `at_most` are unexpected,
 * counts below `at_least` are missing, and at most ten examples are kept.
 */
#include "soak_log.h"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

namespace soak {

void owed_entries::add(const owed_entry& entry) {
  // An empty key adds no bounds, so plans that set no entry leave the map untouched.
  if (entry.key.empty()) return;
  // Bounds of clients sharing a key add up: an entry owed 1..1 plus one owed 0..1 gives 1..2.
  bounds& owed = owed_[entry.key];
  owed.at_least += entry.at_least;
  owed.at_most += entry.at_most;
}

std::uint64_t log_size(const std::string& path) {
  struct stat status {};
  // A log that cannot be stat'ed reads as size 0, so the check then reads it from the start.
  return stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

void wait_for_quiet_log(const std::string& path, int limit_seconds) {
  using namespace std::chrono;
  const auto give_up = steady_clock::now() + seconds(limit_seconds);
  std::uint64_t last_size = log_size(path);
  auto last_change = steady_clock::now();
  // Polls every 100 ms and stops once a full second passes with no size change, or at the limit.
  while (steady_clock::now() < give_up && steady_clock::now() - last_change < seconds(1)) {
    std::this_thread::sleep_for(milliseconds(100));
    if (std::uint64_t size = log_size(path); size != last_size) {
      last_size = size;
      last_change = steady_clock::now();
    }
  }
}

namespace {

constexpr std::size_t stamp_length = 24;
constexpr std::size_t examples_kept = 10;
constexpr std::size_t names_kept = 10;

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool names_one_of(std::string_view word, std::string_view names) {
  // Compares only at multiples of three, so "onT" inside "MonTue" does not match.
  for (std::size_t at = 0; at + 3 <= names.size(); at += 3) {
    if (names.substr(at, 3) == word) return true;
  }
  return false;
}

// "Fri Dec 11 15:34:44 2026": day, month, two-digit day of the month, time, year.
bool stamp_is_whole(std::string_view stamp) {
  if (stamp.size() != stamp_length) return false;
  if (!names_one_of(stamp.substr(0, 3), "SunMonTueWedThuFriSat")) return false;
  if (!names_one_of(stamp.substr(4, 3), "JanFebMarAprMayJunJulAugSepOctNovDec")) return false;
  // In "Fri Dec 11 15:34:44 2026" the spaces sit at 3, 7, 10 and 19, the colons at 13 and 16.
  for (std::size_t at : {3u, 7u, 10u, 19u}) {
    if (stamp[at] != ' ') return false;
  }
  for (std::size_t at : {13u, 16u}) {
    if (stamp[at] != ':') return false;
  }
  for (std::size_t at : {8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u, 20u, 21u, 22u, 23u}) {
    if (!is_digit(stamp[at])) return false;
  }
  return true;
}

// The key of an entry's text, leaving out the client's name, which goes to `name`.
std::string key_of(std::string_view text, std::string& name) {
  constexpr std::string_view good = "GOOD: success for ";
  constexpr std::string_view error = "ERROR: ";
  const bool is_good = text.starts_with(good);
  if (is_good || text.starts_with(error)) {
    std::string_view after = text.substr(is_good ? good.size() : error.size());
    const std::size_t space = after.find(' ');
    if (space != std::string_view::npos && space > 0) {
      std::string_view rest = after.substr(space);
      name = after.substr(0, space);
      // "GOOD: success for alice on ports 6193, 23" yields name "alice" and key "GOOD 6193, 23",
      // the form an owed entry takes.
      if (is_good && rest.starts_with(" on ports ")) return "GOOD " + std::string(rest.substr(10));
      if (!is_good && rest.starts_with(" invalid port ")) return "INVALID " + std::string(rest.substr(14));
      if (!is_good && rest == " overflowed the buffer") return "OVERFLOW";
    }
  }
  // Unrecognised text keeps its whole wording, so different unexpected entries stay distinct.
  name.clear();
  return "OTHER " + std::string(text);
}

std::string printable(std::string_view bytes) {
  std::string shown;
  for (char c : bytes.substr(0, 120)) {
    if (c == '\r') shown += "\\r";
    else if (c == '\n') shown += "\\n";
    else if (std::isprint(static_cast<unsigned char>(c)) != 0) shown += c;
    else shown += '?';
  }
  return shown;
}

void note_example(log_report& report, std::string text) {
  if (report.examples.size() < examples_kept) report.examples.push_back(std::move(text));
}

// Counts the entries of each key in the text, noting broken lines.
std::unordered_map<std::string, std::uint64_t> count_entries(std::string_view content, log_report& report) {
  std::unordered_map<std::string, std::uint64_t> seen;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    // A last line without a newline is still counted, and then fails the CR LF check as broken.
    const std::string_view line = content.substr(0, end == std::string_view::npos ? content.size() : end + 1);
    content.remove_prefix(line.size());
    ++report.lines;
    // Requiring more than 28 bytes leaves at least one text byte between ": " and CR LF.
    const bool whole = line.size() > stamp_length + 4 && line.ends_with("\r\n") &&
                       stamp_is_whole(line.substr(0, stamp_length)) && line.substr(stamp_length, 2) == ": ";
    if (!whole) {
      ++report.broken_lines;
      note_example(report, "broken line: " + printable(line));
      continue;
    }
    std::string name;
    // Drops the stamp and ": " in front and the CR LF behind.
    std::string key = key_of(line.substr(stamp_length + 2, line.size() - stamp_length - 4), name);
    // Only the first ten distinct names are recorded.
    if (!name.empty() && report.client_names.size() < names_kept) report.client_names.insert(name);
    ++seen[key];
  }
  return seen;
}

}  // namespace

log_report check_log(const std::string& path, std::uint64_t offset, const owed_entries& owed) {
  log_report report;
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  const std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const auto seen = count_entries(content, report);

  for (const auto& [key, count] : seen) {
    auto found = owed.all().find(key);
    // A key nobody owes has `at_most` 0, so every occurrence of it counts as unexpected.
    const std::uint64_t at_most = found == owed.all().end() ? 0 : found->second.at_most;
    if (count > at_most) {
      report.unexpected += count - at_most;
      note_example(report, "\"" + printable(key) + "\" " + std::to_string(count) + " times, at most " +
                               std::to_string(at_most) + " owed");
    }
  }
  for (const auto& [key, bounds] : owed.all()) {
    auto found = seen.find(key);
    const std::uint64_t count = found == seen.end() ? 0 : found->second;
    // Keys owed with `at_least` 0, such as queries followed by a reset, can never be missing.
    if (count < bounds.at_least) {
      report.missing += bounds.at_least - count;
      note_example(report, "\"" + key + "\" " + std::to_string(count) + " times, at least " +
                               std::to_string(bounds.at_least) + " owed");
    }
  }
  return report;
}

}  // namespace soak
