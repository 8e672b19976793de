// The event log: time stamps, and entries appended byte for byte to a file that is
// opened and closed for each one; only to the service account's own regular file,
// and each entry whole or not at all.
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

#include "service/event_log.h"
#include "test_support.h"

namespace {

std::tm calendar_time(int year, int month, int day, int hour, int minute, int second, int weekday) {
  std::tm time{};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  time.tm_wday = weekday;  // 0 is Sunday
  return time;
}

bool one_of(std::string_view name, std::string_view names) {
  std::size_t at = names.find(name);
  return name.size() == 3 && at != std::string_view::npos && at % 3 == 0;
}

// "Www Mmm dd hh:mm:ss yyyy": English names, digits and separators in their places.
bool has_time_stamp_shape(const std::string& stamp) {
  const std::string_view layout = "... ... 99 99:99:99 9999";
  if (stamp.size() != layout.size()) return false;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    if (layout[i] == '9' ? !digit : layout[i] != '.' && stamp[i] != layout[i]) return false;
  }
  return one_of(stamp.substr(0, 3), "SunMonTueWedThuFriSat") &&
         one_of(stamp.substr(4, 3), "JanFebMarAprMayJunJulAugSepOctNovDec");
}

TEST(TimeStamp, TwentyFourCharactersWithEnglishNamesAndLeadingZeros) {
  struct stamp_case {
    std::tm time;
    const char* expected;
  };
  const stamp_case cases[] = {
      {calendar_time(2026, 1, 5, 9, 3, 7, 1), "Mon Jan 05 09:03:07 2026"},
      {calendar_time(1999, 12, 31, 23, 59, 59, 5), "Fri Dec 31 23:59:59 1999"},
      {calendar_time(2004, 2, 29, 0, 0, 0, 0), "Sun Feb 29 00:00:00 2004"},
      {calendar_time(2024, 7, 14, 12, 30, 45, 0), "Sun Jul 14 12:30:45 2024"},
      {calendar_time(2000, 10, 1, 1, 1, 1, 0), "Sun Oct 01 01:01:01 2000"},
      {calendar_time(2025, 3, 18, 18, 0, 9, 2), "Tue Mar 18 18:00:09 2025"},
      {calendar_time(2025, 4, 9, 7, 7, 7, 3), "Wed Apr 09 07:07:07 2025"},
      {calendar_time(2025, 5, 22, 10, 10, 10, 4), "Thu May 22 10:10:10 2025"},
      {calendar_time(2025, 6, 7, 20, 20, 20, 6), "Sat Jun 07 20:20:20 2025"},
      {calendar_time(2025, 8, 1, 8, 8, 8, 5), "Fri Aug 01 08:08:08 2025"},
      {calendar_time(2025, 9, 30, 9, 9, 9, 2), "Tue Sep 30 09:09:09 2025"},
      {calendar_time(2025, 11, 11, 11, 11, 11, 2), "Tue Nov 11 11:11:11 2025"},
  };
  for (const stamp_case& test : cases) {
    char buffer[time_stamp_length + 1];
    std::string stamp(format_time_stamp(test.time, buffer));
    EXPECT_EQ(stamp, test.expected);
    EXPECT_EQ(stamp.size(), 24u) << stamp;
    EXPECT_TRUE(has_time_stamp_shape(stamp)) << stamp;
  }
  // The shape check used on real entries below tells a wrong stamp apart.
  EXPECT_FALSE(has_time_stamp_shape("Mon Jan  5 09:03:07 2026"));
  EXPECT_FALSE(has_time_stamp_shape("Mon Jan 05 9:03:07 2026 "));
  EXPECT_FALSE(has_time_stamp_shape("Mo. Jan 05 09:03:07 2026"));
  EXPECT_FALSE(has_time_stamp_shape("Mon Jän 05 09:03:07 2026"));
}

std::string stamp_of_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[time_stamp_length + 1];
  return std::string(format_time_stamp(local, buffer));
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

TEST_F(EventLog, EntryIsTheLocalTimeStampThenTheTextByteForByte) {
  const std::string text = "GOOD: success for 192.0.2.7 on ports 555, 25\r\n";
  std::string before = stamp_of_now();
  log_event(config, text);
  std::string after = stamp_of_now();

  std::string written = test_support::read_file(log.path());
  ASSERT_EQ(written.size(), 24 + 2 + text.size()) << written;
  std::string stamp = written.substr(0, 24);
  EXPECT_TRUE(has_time_stamp_shape(stamp)) << stamp;
  EXPECT_TRUE(stamp == before || stamp == after) << stamp << " is not the local time now (" << before << ")";
  EXPECT_EQ(written.substr(24), ": " + text);
}

TEST_F(EventLog, AppendsToWhatTheFileHoldsAndKeepsEachLineEnd) {
  const std::string earlier = "an earlier line\n";
  { std::ofstream(log.path(), std::ios::binary) << earlier; }
  const std::vector<std::string> texts = {"FAIL: Couldn't find suitable winsock.dll\n",
                                          "ERROR: 192.0.2.7 timed out\r\n", "ERROR: Reached connection limit.\r\n"};
  for (const std::string& text : texts) log_event(config, text);

  // Each entry is the stamp, ": " and its text, in order after what was there; an
  // entry ending in CR LF keeps exactly that, and one ending in LF keeps LF alone.
  std::string written = test_support::read_file(log.path());
  std::size_t at = earlier.size();
  ASSERT_EQ(written.substr(0, at), earlier);
  for (const std::string& text : texts) {
    ASSERT_GE(written.size(), at + 26 + text.size()) << written;
    EXPECT_TRUE(has_time_stamp_shape(written.substr(at, 24))) << written.substr(at, 24);
    EXPECT_EQ(written.substr(at + 24, 2 + text.size()), ": " + text);
    at += 26 + text.size();
  }
  EXPECT_EQ(written.size(), at);
}

TEST_F(EventLog, CreatesTheFileAgainAfterItWasRemoved) {
  log_event(config, "ERROR: first\r\n");
  ASSERT_TRUE(std::filesystem::exists(log.path()));
  std::filesystem::remove(log.path());

  log_event(config, "ERROR: second\r\n");
  EXPECT_EQ(test_support::log_texts(log.path()), std::vector<std::string>{"ERROR: second\r\n"});
}

TEST_F(EventLog, WithoutALogFileNothingIsWritten) {
  // Run from an empty directory: an entry written under some default name would show up here.
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(log.directory());
  log_event(settings{}, "ERROR: nowhere\r\n");
  bool directory_empty = std::filesystem::is_empty(log.directory());
  std::filesystem::current_path(previous);
  EXPECT_TRUE(directory_empty);
}

TEST_F(EventLog, AnEntryThatCannotBeOpenedIsDroppedSilently) {
  // A directory cannot be opened for appending; nor can a file in a missing directory.
  config.log_file = log.directory();
  log_event(config, "ERROR: into a directory\r\n");
  EXPECT_TRUE(std::filesystem::is_directory(log.directory()));
  EXPECT_TRUE(std::filesystem::is_empty(log.directory()));

  config.log_file = log.directory() + "/missing/ident.log";
  log_event(config, "ERROR: into a missing directory\r\n");
  EXPECT_FALSE(std::filesystem::exists(log.directory() + "/missing"));

  // The service carries on: the next entry to a good file is written as usual.
  config.log_file = log.path();
  log_event(config, "ERROR: afterwards\r\n");
  EXPECT_EQ(test_support::log_texts(log.path()), std::vector<std::string>{"ERROR: afterwards\r\n"});
}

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
