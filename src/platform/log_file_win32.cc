// The event log through the C runtime's text mode, as the log has always been
// written on Windows: every LF of an entry reaches the disk as CR LF. Entries
// that already end in "\r\n" thus end in "\r\r\n" on disk, which is what text
// mode makes of them and what readers of these logs have always found there;
// it is kept as it is.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/log_file.h"

namespace platform {

namespace {

// Closes the file it holds when it goes out of scope, and keeps why the open that
// gave it failed.
class open_file {
 public:
  explicit open_file(const std::string& path)
      : file_(std::fopen(path.c_str(), "a")), open_error_(file_ == nullptr ? errno : 0) {}
  open_file(const open_file&) = delete;
  open_file& operator=(const open_file&) = delete;
  ~open_file() {
    if (file_ != nullptr) std::fclose(file_);
  }
  std::FILE* get() const { return file_; }
  int open_error() const { return open_error_; }

 private:
  std::FILE* file_;
  int open_error_;
};

// A name such as CON, NUL, COM1 or \\.\pipe\x opens a device or a pipe, not a
// file: writing there could block the service's only thread or end up on a
// screen, and an entry cut back after a short write needs a file to cut.
bool is_disk_file(std::FILE* file) {
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

}  // namespace

// No check of the owner, unlike POSIX: the service runs as the desktop's user
// with no right beyond that user's own, and the file system's access control
// already keeps it out of every file that user may not write.
bool append_whole_entry(const std::string& path, std::string_view entry) {
  open_file log(path);
  if (log.get() == nullptr || !is_disk_file(log.get())) return false;
  const int descriptor = _fileno(log.get());
  const __int64 size_before = _filelengthi64(descriptor);
  if (size_before < 0) return false;

  // The stream's buffer holds the whole entry, and the flush writes it to the
  // file at once, so a full disk shows here and not at the close.
  bool whole = std::fwrite(entry.data(), 1, entry.size(), log.get()) == entry.size() &&
               std::fflush(log.get()) == 0;
  if (whole) return true;
  // What went in of a torn entry would glue the next one onto its line: cut it
  // off again. If even that fails there is nothing left to try.
  _chsize_s(descriptor, size_before);
  return false;
}

std::string append_problem(const std::string& path) {
  open_file log(path);
  if (log.get() == nullptr) return std::strerror(log.open_error());
  if (!is_disk_file(log.get())) return "it is not a regular file";
  return "";
}

// Nothing to settle: entries are not checked for an owner here (see above).
void settle_log_owner() {}

void read_time_zone() {
  _tzset();
}

std::tm local_time(std::time_t when) {
  std::tm local{};
  localtime_s(&local, &when);
  return local;
}

}  // namespace platform
