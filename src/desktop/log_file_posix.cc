#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tuple>

#include "desktop/log_file.h"

namespace desktop {

namespace {

// Closes the descriptor it holds when it goes out of scope.
class open_file {
 public:
  explicit open_file(int descriptor) : descriptor_(descriptor) {}
  open_file(const open_file&) = delete;
  open_file& operator=(const open_file&) = delete;
  ~open_file() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  int descriptor() const { return descriptor_; }

 private:
  int descriptor_;
};

// The log may sit in a directory another account can write to. Without
// O_NOFOLLOW that account could swap the log for a symlink and have a root
// service append to any file; O_NONBLOCK keeps a FIFO put in its place from
// stalling the service's only thread at the open. Mode 0666 less the umask, as
// for any file a program creates.
int open_for_append(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
}

// Anything but our own regular file may be someone's bait: a device, a FIFO, or
// a hard link to a file of another account that the service could write to.
bool is_our_regular_file(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
}

}  // namespace

bool append_whole_entry(const std::string& path, std::string_view entry) {
  open_file log(open_for_append(path));
  if (log.descriptor() < 0) return false;
  struct stat before {};
  if (::fstat(log.descriptor(), &before) != 0 || !is_our_regular_file(before)) return false;

  ssize_t written = ::write(log.descriptor(), entry.data(), entry.size());
  if (written >= 0 && static_cast<std::size_t>(written) == entry.size()) return true;
  // A full disk takes what fits: a torn entry would glue the next one onto its
  // line, so the part that went in is cut off again. Should another process have
  // appended in between, its bytes go too; the log has one writer. If even that
  // fails there is nothing left to try, and the entry stays torn.
  if (written > 0) std::ignore = ::ftruncate(log.descriptor(), before.st_size);
  return false;
}

}  // namespace desktop
