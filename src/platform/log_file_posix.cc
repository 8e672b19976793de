#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <tuple>

#include "platform/log_file.h"

namespace platform {

namespace {

// Closes the descriptor it holds when it goes out of scope, and keeps why the
// open that gave it failed.
class open_file {
 public:
  explicit open_file(int descriptor) : descriptor_(descriptor), open_error_(descriptor < 0 ? errno : 0) {}
  open_file(const open_file&) = delete;
  open_file& operator=(const open_file&) = delete;
  ~open_file() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  int descriptor() const { return descriptor_; }
  int open_error() const { return open_error_; }

 private:
  int descriptor_;
  int open_error_;
};

// The log may sit in a directory another account can write to. Without
// O_NOFOLLOW that account could swap the log for a symlink and have a root
// service append to any file; O_NONBLOCK keeps a FIFO put in its place from
// stalling the service's only thread at the open. Mode 0666 less the umask, as
// for any file a program creates.
int open_for_append(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
}

// Set by settle_log_owner once the account is final. One thread writes the log.
std::optional<uid_t> settled_owner;

uid_t log_owner() {
  return settled_owner ? *settled_owner : ::geteuid();
}

// Anything but our own regular file may be someone's bait: a device, a FIFO, or
// a hard link to a file of another account that the service could write to.
bool is_our_regular_file(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_uid == log_owner();
}

enum class log_check { ours, not_opened, not_ours };

// Whether entries may go into the opened log; `status` describes it when opened.
log_check check_log(const open_file& log, struct stat& status) {
  if (log.descriptor() < 0) return log_check::not_opened;
  if (::fstat(log.descriptor(), &status) != 0 || !is_our_regular_file(status)) return log_check::not_ours;
  return log_check::ours;
}

// The system's words mislead for two refusals: O_NOFOLLOW reports a symlink as
// "too many levels of symbolic links", and O_NONBLOCK a FIFO without a reader
// (or a socket) as "no such device or address".
std::string open_problem(const std::string& path, int error) {
  struct stat found {};
  if (::lstat(path.c_str(), &found) == 0) {
    if (S_ISLNK(found.st_mode)) return "it is a symbolic link, which is never followed";
    if (!S_ISREG(found.st_mode) && !S_ISDIR(found.st_mode)) return "it is not a regular file";
  }
  return std::strerror(error);
}

}  // namespace

bool append_whole_entry(const std::string& path, std::string_view entry) {
  open_file log(open_for_append(path));
  struct stat before {};
  if (check_log(log, before) != log_check::ours) return false;

  ssize_t written = ::write(log.descriptor(), entry.data(), entry.size());
  if (written >= 0 && static_cast<std::size_t>(written) == entry.size()) return true;
  // A full disk takes what fits: a torn entry would glue the next one onto its
  // line, so the part that went in is cut off again. Should another process have
  // appended in between, its bytes go too; the log has one writer. If even that
  // fails there is nothing left to try, and the entry stays torn.
  if (written > 0) std::ignore = ::ftruncate(log.descriptor(), before.st_size);
  return false;
}

std::string append_problem(const std::string& path) {
  open_file log(open_for_append(path));
  struct stat status {};
  switch (check_log(log, status)) {
    case log_check::ours:
      return "";
    case log_check::not_opened:
      return open_problem(path, log.open_error());
    case log_check::not_ours:
      break;
  }
  if (!S_ISREG(status.st_mode)) return "it is not a regular file";
  return "it belongs to another account";
}

void settle_log_owner() {
  settled_owner = ::geteuid();
}

void read_time_zone() {
  tzset();
}

std::tm local_time(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);  // unlike localtime, it does not read the time zone file again
  return local;
}

}  // namespace platform
