// The event log: an append-only text file, one time-stamped line per event,
// opened and closed for each entry so that it may be moved or removed at any time.
#pragma once

#include <cstddef>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "service/settings.h"

inline constexpr std::size_t time_stamp_length = 24;
// The longest entry text: a GOOD entry with a 79-character client name and two
// 11-character numbers, "GOOD: success for <79> on ports <11>, <11>\r\n".
inline constexpr std::size_t entry_text_limit = 133;
// An entry: the time stamp, ": ", then the text.
inline constexpr std::size_t entry_limit = time_stamp_length + 2 + entry_text_limit;

// "Fri Jan 05 09:03:07 2026", written into `into` with its terminator: English
// names whatever the locale, always 24 characters for years 1000 to 9999.
std::string_view format_time_stamp(const std::tm& local_time, std::span<char, time_stamp_length + 1> into);

// The time stamp of an entry written at `when`, in the local time of the zone
// start_event_log read. Entries come many a second: the stamp is formatted when the
// second changes and reused until then. Valid until the next call.
std::string_view entry_time_stamp(std::time_t when);

// Reads the time zone once, as a long-running program does; entries are stamped
// with the local time of that zone.
void start_event_log();

// Appends "<time stamp>: <text>" to the log file, when there is one. The text
// carries its own line end. An entry goes in whole or not at all; one that cannot
// be written (no such file can be made, the file is not the service account's own
// regular file, the disk is full) is lost, silently.
void log_event(const settings& config, std::string_view text);

// Why entries cannot go into the log file now, for a person to read, or "" when
// they can or there is no log. Writes no entry, but creates the file when missing,
// as the start-up entry that follows would.
std::string event_log_problem(const settings& config);
