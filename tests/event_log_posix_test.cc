// The event log where POSIX has more to say: no descriptor kept, the umask, and
// what another account may leave at the log's path (a symlink, a FIFO, a file of
// its own), and a full disk, where each entry goes in whole or not at all.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "event_log_support.h"
#include "service/event_log.h"
#include "test_support.h"

namespace {

using event_log_support::EventLog;
using event_log_support::has_time_stamp_shape;

TEST_F(EventLog, LeavesNoDescriptorOpenBetweenEntries) {
  int before = test_support::open_descriptor_count();
  log_event(config, "ERROR: one\r\n");
  log_event(config, "ERROR: two\r\n");
  EXPECT_EQ(test_support::open_descriptor_count(), before);
}

TEST_F(EventLog, AMissingFileIsCreatedWithWhatTheUmaskAllows) {
  struct mode_case {
    mode_t umask_bits;
    mode_t expected;
  };
  const mode_case cases[] = {{022, 0644}, {077, 0600}, {002, 0664}, {0, 0666}};
  for (const mode_case& test : cases) {
    std::filesystem::remove(log.path());
    mode_t previous = umask(test.umask_bits);
    log_event(config, "ERROR: created\r\n");
    umask(previous);

    struct stat status {};
    ASSERT_EQ(stat(log.path().c_str(), &status), 0) << "umask " << std::oct << test.umask_bits;
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, test.expected) << "umask " << std::oct << test.umask_bits;
    EXPECT_EQ(status.st_uid, geteuid());
    EXPECT_EQ(test_support::log_texts(log.path()), std::vector<std::string>{"ERROR: created\r\n"});
  }
}

// The log may live in a directory another account can write to; what that account
// leaves at the log's path must not turn the service's entries against someone.
TEST_F(EventLog, ASymlinkAtTheLogPathIsNotFollowed) {
  struct symlink_case {
    const char* what;
    bool target_exists;
  };
  const symlink_case cases[] = {{"to an existing file", true}, {"to a missing file", false}};
  const std::string target = log.directory() + "/root-only";
  const std::string held = "root:secret\n";
  for (const symlink_case& test : cases) {
    std::filesystem::remove(target);
    std::filesystem::remove(log.path());
    if (test.target_exists) std::ofstream(target, std::ios::binary) << held;
    ASSERT_EQ(symlink(target.c_str(), log.path().c_str()), 0) << std::strerror(errno);

    log_event(config, "GOOD: success for 192.0.2.7 on ports 555, 25\r\n");

    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(log.path()))) << test.what;
    if (test.target_exists) {
      EXPECT_EQ(test_support::read_file(target), held) << test.what;
    } else {
      EXPECT_FALSE(std::filesystem::exists(target)) << test.what;
    }
  }
}

std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Runs body in a child process and returns its wait status. A SIGALRM ends the
// child after limit_seconds, so a body that blocks fails its test instead of
// hanging the run.
template <typename Body>
int run_in_child(Body body, unsigned limit_seconds) {
  pid_t child = fork();
  if (child == 0) {
    alarm(limit_seconds);
    _exit(body());
  }
  int status = -1;
  if (child > 0) waitpid(child, &status, 0);
  return status;
}

TEST_F(EventLog, AFifoAtTheLogPathNeitherBlocksNorIsWritten) {
  ASSERT_EQ(mkfifo(log.path().c_str(), 0600), 0) << std::strerror(errno);
  auto log_one_entry = [this] {
    log_event(config, "ERROR: 192.0.2.7 timed out\r\n");
    return 0;
  };

  // Nobody reading: an open that waited for a reader would stall the service for good.
  int status = run_in_child(log_one_entry, 5);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe_wait_status(status);

  // Someone reading: the open goes through, but a FIFO is no log.
  int reader = open(log.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  status = run_in_child(log_one_entry, 5);
  char got[256];
  ssize_t read_count = read(reader, got, sizeof got);
  close(reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe_wait_status(status);
  EXPECT_LE(read_count, 0) << "the entry went into the FIFO: "
                           << std::string(got, static_cast<std::size_t>(std::max<ssize_t>(read_count, 0)));
  EXPECT_EQ(std::filesystem::status(log.path()).type(), std::filesystem::file_type::fifo);
}

TEST_F(EventLog, AFileOfAnotherAccountIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the file to another account";
  const std::string theirs = "an entry of someone else\n";
  { std::ofstream(log.path(), std::ios::binary) << theirs; }
  constexpr uid_t nobody = 65534;
  if (chown(log.path().c_str(), nobody, nobody) != 0) {
    GTEST_SKIP() << "cannot give the file to uid 65534 (root of a user namespace only?): " << std::strerror(errno);
  }

  log_event(config, "GOOD: success for 192.0.2.7 on ports 555, 25\r\n");

  EXPECT_EQ(test_support::read_file(log.path()), theirs);
  struct stat status {};
  ASSERT_EQ(stat(log.path().c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, nobody);
}

// ---- A full disk ----------------------------------------------------------------

bool write_whole(const std::string& path, std::string_view text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ssize_t written = write(fd, text.data(), text.size());
  close(fd);
  return written == static_cast<ssize_t>(text.size());
}

// A mount namespace of our own, made with a user namespace when not root, so that
// a tmpfs mounted here is seen by nobody else and goes with the process.
bool enter_private_mount_namespace() {
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNS) != 0) return false;
  } else {
    const std::string uid = std::to_string(geteuid());
    const std::string gid = std::to_string(getegid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (!write_whole("/proc/self/setgroups", "deny") || !write_whole("/proc/self/uid_map", "0 " + uid + " 1\n") ||
        !write_whole("/proc/self/gid_map", "0 " + gid + " 1\n")) {
      return false;
    }
  }
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// How the child that fills a disk came out, as its exit status.
enum class disk_run : int { done = 0, no_namespace = 10, no_tmpfs = 11, no_filler = 12, no_copy = 13 };

// Splits a log after each LF; a last line without one is kept as it is.
std::vector<std::string> lines_of(const std::string& log_text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < log_text.size()) {
    std::size_t end = log_text.find('\n', start);
    end = end == std::string::npos ? log_text.size() : end + 1;
    lines.push_back(log_text.substr(start, end - start));
    start = end;
  }
  return lines;
}

TEST(EventLogOnAFullDisk, EveryEntryIsWholeAndTheNextStartsItsOwnLine) {
  // A 16 KiB tmpfs of four pages, three of them taken by a filler: the log gets
  // one page, which 54-byte entries do not divide, so the last one that starts in
  // it does not fit.
  test_support::scratch_file copy("log-as-left");
  const std::string disk = copy.directory() + "/disk";
  const std::string log_path = disk + "/wrenfold.log";
  const std::string filler = disk + "/filler";
  const std::string filling_text = "ERROR: 192.0.2.7 timed out\r\n";
  const std::string final_text = "GOOD: success for 192.0.2.7 on ports 555, 25\r\n";
  constexpr int filling_entries = 100;
  ASSERT_EQ(mkdir(disk.c_str(), 0700), 0) << std::strerror(errno);

  int status = run_in_child(
      [&] {
        if (!enter_private_mount_namespace()) return static_cast<int>(disk_run::no_namespace);
        if (mount("wrenfold-test", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k,mode=0700") != 0) {
          return static_cast<int>(disk_run::no_tmpfs);
        }
        if (!write_whole(filler, std::string(3 * 4096, 'x'))) return static_cast<int>(disk_run::no_filler);
        settings config;
        config.log_file = log_path;
        for (int i = 0; i < filling_entries; ++i) log_event(config, filling_text);
        unlink(filler.c_str());
        log_event(config, final_text);
        std::error_code error;
        std::filesystem::copy_file(log_path, copy.path(), error);
        return static_cast<int>(error ? disk_run::no_copy : disk_run::done);
      },
      30);

  if (WIFEXITED(status) && WEXITSTATUS(status) == static_cast<int>(disk_run::no_namespace)) {
    GTEST_SKIP() << "cannot make a private mount namespace (neither root nor user namespaces allowed)";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == static_cast<int>(disk_run::no_tmpfs)) {
    GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace";
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == static_cast<int>(disk_run::done))
      << describe_wait_status(status);

  std::vector<std::string> lines = lines_of(test_support::read_file(copy.path()));
  ASSERT_GE(lines.size(), 2u);
  // Fewer than all went in, or the disk never filled up and this shows nothing.
  EXPECT_LT(lines.size(), static_cast<std::size_t>(filling_entries) + 1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& text = i + 1 == lines.size() ? final_text : filling_text;
    EXPECT_TRUE(has_time_stamp_shape(lines[i].substr(0, 24)) && lines[i].substr(24) == ": " + text)
        << "line " << i + 1 << " of " << lines.size() << " is not a whole entry: " << lines[i];
  }
}

}  // namespace
