// The event log's file, as the account the service runs as owns it, and the local
// time its entries are stamped with.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace platform {

// Appends the entry to the file at path as one write, or nothing: the file is
// created when missing, and only a regular file owned by the account the service
// runs as is written to (a symlink, a FIFO, a device or someone else's file is
// left alone). When a full disk takes only part of the entry, that part is taken
// back. Returns whether the whole entry was written.
bool append_whole_entry(const std::string& path, std::string_view entry);

// Why append_whole_entry could not write to the file at path now, for a person
// to read, or "" when it could. Opens the file just as an entry would, and so
// creates it when missing, but writes nothing.
std::string append_problem(const std::string& path);

// The account whose files the log may be written to, read once now that the
// privileges are given up and the account is final; until then it is read for
// each entry. Saves a system call on every entry.
void settle_log_owner();

// Reads the time zone once, as a long-running program does.
void read_time_zone();
// The local time at `when`, in the zone read_time_zone read; without reading it again.
std::tm local_time(std::time_t when);

}  // namespace platform
