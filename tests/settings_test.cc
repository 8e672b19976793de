// Settings: the command line, the usage text, the default user ID and lower-casing.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/settings.h"
#include "test_support.h"

namespace {

// The ID that each command-line case seeds into the settings before reading, so a case that names
// no --userid expects this value back unchanged; chosen_settings starts from it for the same
// reason.
constexpr const char* default_user = "defaultuser";

// The fields the command line decides, from the defaults up: accepted().user("alice").
struct chosen_settings {
  std::string user_id = default_user;
  // The test expects this operating system name in the settings whenever no --osname was given, so
  // read_command_line must leave it alone in that case.
  std::string os_name = "UNIX";
  std::string log_file;
  // Only a non-empty --logfile value turns this on in the cases below, and a later --noresolv
  // turns it off again, so the last of the two words decides.
  bool resolve_names = false;
  // Set only when the last --logfile value was longer than 79 characters and had to be cut; a
  // later value that fits clears it again.
  bool log_file_cut = false;

  // Each setter works only on an rvalue and hands the same object back moved, so calls chain
  // straight off the temporary from accepted(), as in accepted().log("x").resolving().
  chosen_settings user(std::string value) && { user_id = std::move(value); return std::move(*this); }
  chosen_settings os(std::string value) && { os_name = std::move(value); return std::move(*this); }
  chosen_settings log(std::string value) && { log_file = std::move(value); return std::move(*this); }
  chosen_settings resolving() && { resolve_names = true; return std::move(*this); }
  chosen_settings cut_log() && { log_file_cut = true; return std::move(*this); }
};

// The settings an empty command line leaves behind, the starting point that each expected chain
// changes.
chosen_settings accepted() {
  return {};
}

struct command_line_case {
  const char* name;
  std::vector<std::string> words;          // words[0] is the program's name
  std::optional<chosen_settings> expected;  // nothing: the command line is refused
  // Empty for an accepted case, which also checks that refusal_line gives an empty string for an
  // accepted verdict.
  std::string refusal = "";                // the line that names what was refused
};

// The views point into words, so words has to outlive the result; passing a temporary vector would
// leave every view dangling.
std::vector<std::string_view> views_of(const std::vector<std::string>& words) {
  return {words.begin(), words.end()};
}

// Puts a program name in front as words[0], so each case lists only its options.
std::vector<std::string> with_program(std::vector<std::string> options) {
  options.insert(options.begin(), "wrenfold");
  return options;
}

// 25 words, more than a fixed list of 20 would hold; the last --userid wins.
std::vector<std::string> twenty_five_words() {
  // The program name plus 12 pairs gives 1 + 2 * 12 = 25 words, and the last pair holds user11.
  std::vector<std::string> words{"wrenfold"};
  for (int i = 0; i < 12; ++i) {
    words.push_back("--userid");
    words.push_back("user" + std::to_string(i));
  }
  return words;
}

std::vector<command_line_case> command_line_cases() {
  // 600 characters is past the 512-character cap on identity values, and 100 is past the
  // 79-character cap on the log file name, so both get cut.
  const std::string long_value(600, 'v');
  const std::string long_file(100, 'f');
  // A named nullopt, so that a refused case reads as such and leaves expected empty.
  const std::nullopt_t refused = std::nullopt;
  return {
      {"no options keep the defaults", with_program({}), accepted()},
      {"userid", with_program({"--userid", "alice"}), accepted().user("alice")},
      {"osname", with_program({"--osname", "OS/2"}), accepted().os("OS/2")},
      {"logfile turns name resolution on", with_program({"--logfile", "/var/log/ident.log"}),
       accepted().log("/var/log/ident.log").resolving()},
      {"noresolv alone is accepted and resolves nothing", with_program({"--noresolv"}), accepted()},
      {"noresolv as the last word after other options", with_program({"--userid", "bob", "--noresolv"}),
       accepted().user("bob")},
      {"noresolv after logfile wins", with_program({"--logfile", "x.log", "--noresolv"}),
       accepted().log("x.log")},
      {"logfile after noresolv wins", with_program({"--noresolv", "--logfile", "x.log"}),
       accepted().log("x.log").resolving()},
      {"all four options", with_program({"--osname", "Linux", "--userid", "carol", "--logfile", "l", "--noresolv"}),
       accepted().user("carol").os("Linux").log("l")},
      {"an option given twice takes its later value",
       with_program({"--userid", "first", "--osname", "A", "--userid", "second", "--osname", "B"}),
       accepted().user("second").os("B")},
      {"a value is the next word even when it looks like an option", with_program({"--userid", "--osname"}),
       accepted().user("--osname")},
      {"a log file may be named like an option", with_program({"--logfile", "--noresolv"}),
       accepted().log("--noresolv").resolving()},
      {"values keep blanks, colons and capitals", with_program({"--userid", "Jo : X", "--osname", "Plan 9"}),
       accepted().user("Jo : X").os("Plan 9")},
      {"identity values are cut to 512 characters", with_program({"--userid", long_value, "--osname", long_value}),
       accepted().user(long_value.substr(0, 512)).os(long_value.substr(0, 512))},
      {"an identity of exactly 512 characters is kept", with_program({"--userid", long_value.substr(0, 512)}),
       accepted().user(long_value.substr(0, 512))},
      {"the log file name is cut to 79 characters", with_program({"--logfile", long_file}),
       accepted().log(long_file.substr(0, 79)).resolving().cut_log()},
      {"a log file name of exactly 79 characters is not cut", with_program({"--logfile", long_file.substr(0, 79)}),
       accepted().log(long_file.substr(0, 79)).resolving()},
      {"a later log file name that fits leaves nothing cut",
       with_program({"--logfile", long_file, "--logfile", "short.log"}), accepted().log("short.log").resolving()},
      {"an empty log file name leaves logging and name resolution off", with_program({"--logfile", ""}),
       accepted()},
      {"more than twenty words are accepted", twenty_five_words(), accepted().user("user11")},
      {"userid as the last word", with_program({"--userid"}), refused, "wrenfold: --userid needs a value"},
      {"osname as the last word", with_program({"--osname"}), refused, "wrenfold: --osname needs a value"},
      {"logfile as the last word", with_program({"--logfile"}), refused, "wrenfold: --logfile needs a value"},
      {"value missing after valid options", with_program({"--userid", "alice", "--osname"}), refused,
       "wrenfold: --osname needs a value"},
      {"other capitals are not an option", with_program({"--UserID", "alice"}), refused,
       "wrenfold: unknown option --UserID"},
      {"a single dash is not an option", with_program({"-userid", "alice"}), refused,
       "wrenfold: unknown option -userid"},
      {"a bare word", with_program({"alice"}), refused, "wrenfold: unexpected word alice where an option belongs"},
      {"an empty word", with_program({""}), refused, "wrenfold: an empty word stands where an option belongs"},
      {"a stray word after valid options", with_program({"--noresolv", "extra"}), refused,
       "wrenfold: unexpected word extra where an option belongs"},
      {"noresolv takes no value", with_program({"--noresolv", "yes"}), refused,
       "wrenfold: unexpected word yes where an option belongs"},
      {"a log path with a blank leaves its second half where an option belongs",
       with_program({"--logfile", "C:\\My", "Logs\\w.log", "--userid", "alice"}), refused,
       "wrenfold: unexpected word Logs\\w.log where an option belongs"},
      {"the first fault is named, not a later one", with_program({"--user", "alice", "--bogus"}), refused,
       "wrenfold: unknown option --user"},
  };
}

TEST(CommandLine, GivesTheSettingsOrRefuses) {
  // SCOPED_TRACE adds the case's name to every failure. An ASSERT that fails leaves the whole
  // test, so no later case runs after a wrong verdict.
  for (const command_line_case& test : command_line_cases()) {
    SCOPED_TRACE(test.name);
    std::vector<std::string_view> words = views_of(test.words);
    settings read;
    // The user ID is seeded by hand because read_command_line only writes the fields that the
    // command line names.
    read.user_id = default_user;
    command_line_verdict verdict = read_command_line(words, read);
    ASSERT_EQ(verdict.accepted(), test.expected.has_value());
    EXPECT_EQ(refusal_line(verdict), test.refusal);
    // After a refusal the fields are not compared, so nothing is checked about what read holds
    // then.
    if (!verdict.accepted()) continue;
    EXPECT_EQ(read.user_id, test.expected->user_id);
    EXPECT_EQ(read.os_name, test.expected->os_name);
    EXPECT_EQ(read.log_file, test.expected->log_file);
    EXPECT_EQ(read.resolve_names, test.expected->resolve_names);
    EXPECT_EQ(read.log_file_cut, test.expected->log_file_cut);
  }
}

TEST(CommandLine, LoadSettingsStartsFromTheDefaultUserAndLeavesTheHostNameEmpty) {
  std::vector<std::string> words = with_program({"--osname", "Hurd", "--logfile", "ident.log"});
  std::vector<std::string_view> views = views_of(words);
  // "eve" is the user ID the settings start from, and --logfile alone is enough to turn
  // resolve_names on.
  settings loaded = load_settings(views, "eve");
  EXPECT_EQ(loaded.user_id, "eve");
  EXPECT_EQ(loaded.os_name, "Hurd");
  EXPECT_EQ(loaded.log_file, "ident.log");
  EXPECT_TRUE(loaded.resolve_names);
  // Nothing on the command line sets the host name, so load_settings is expected to leave it
  // empty.
  EXPECT_EQ(loaded.host_name, "");
}

TEST(Usage, NamesTheProgramAsStartedThenListsTheFourOptions) {
  // The first line repeats the program name exactly as it was started, path included, then the
  // version. After it come one line per option, each with tab-aligned help.
  EXPECT_EQ(usage_text("/usr/sbin/wrenfold"),
            "/usr/sbin/wrenfold version 3.0\n"
            " --userid <userid>\tSets the userid identd will reply.\n"
            " --osname <osname>\tSets the operating system name identd will reply.\n"
            " --logfile <filename>\tSets logging on, and specifies which file to log to.\n"
            " --noresolv\t\tDo not resolve the remote host for the logs.\n");
  // A name with a blank is kept as given: "./a b" has 5 characters and " version 3.0\n" has 13,
  // which makes the 18 that are compared.
  EXPECT_EQ(usage_text("./a b").substr(0, 18), "./a b version 3.0\n");
}

// A refused command line prints the usage text, unchanged, on standard output,
// names the refused word on standard error, and ends the process with status 1.
// The child sends its standard output to a file that the parent then reads; the
// death test itself captures standard error.
TEST(UsageDeathTest, RefusedCommandLinePrintsUsageOnStandardOutputTheWordOnStandardErrorAndExitsWithOne) {
  // A fresh scratch directory holds the file that receives the child's standard output, and the
  // directory is removed when the test ends.
  test_support::scratch_file captured("stdout.txt");
  std::vector<std::string> words{"./wrenfold-under-test", "--UserID", "alice"};
  std::vector<std::string_view> views = views_of(words);
  // The block runs in a child process. Exit code 99 means the redirect of standard output failed,
  // and 0 means load_settings returned; either fails the expected status 1. The pattern allows a
  // CR before the LF, so Windows line ends also match.
  EXPECT_EXIT(
      {
        if (std::freopen(captured.path().c_str(), "w", stdout) == nullptr) std::_Exit(99);
        load_settings(views, "nobody");
        std::_Exit(0);  // load_settings came back: the refusal was not noticed
      },
      testing::ExitedWithCode(1), "^wrenfold: unknown option --UserID\r?\n$");
  // The parent reads the file in text mode once the child has ended, and it must hold the usage
  // text for the same program name, unchanged.
  EXPECT_EQ(test_support::read_file(captured.path()), usage_text("./wrenfold-under-test"));
}

struct default_user_case {
  const char* name;
  // nullopt stands for no login name at all, so the environment decides.
  std::optional<std::string> login_name;
  std::vector<std::string> environment;  // "NAME=value" entries
  std::string expected;
};

std::vector<default_user_case> default_user_cases() {
  // A login name of 511 characters still fits, and one of 512 counts as unavailable. USER values
  // of 600 characters are cut to 512, not dropped.
  const std::string name_511(511, 'n');
  const std::string name_512(512, 'n');
  const std::string value_600(600, 'u');
  // The order is the login name, then USER spelled exactly, then any other capitalisation of USER,
  // and "unknown" when none of these is there.
  return {
      {"the login name comes first", "alice", {"USER=bob"}, "alice"},
      {"a login name of 511 characters fits the buffer", name_511, {"USER=bob"}, name_511},
      {"a login name of 512 characters counts as unavailable", name_512, {"USER=bob"}, "bob"},
      {"a too long login name and no USER", name_512, {"HOME=/root"}, "unknown"},
      {"no login name: USER", std::nullopt, {"HOME=/home/bob", "USER=bob", "SHELL=/bin/sh"}, "bob"},
      {"USER in lower case", std::nullopt, {"user=carol"}, "carol"},
      {"USER in mixed case", std::nullopt, {"UsEr=dave"}, "dave"},
      {"the exact name wins over other capitals before it", std::nullopt, {"User=carol", "USER=bob"}, "bob"},
      {"the exact name wins over other capitals after it", std::nullopt, {"USER=bob", "user=carol"}, "bob"},
      {"an empty USER gives an empty user ID", std::nullopt, {"USER="}, ""},
      {"the value keeps everything after the first equals sign", std::nullopt, {"USER=a=b c"}, "a=b c"},
      {"USER is cut to 512 characters", std::nullopt, {"USER=" + value_600}, value_600.substr(0, 512)},
      {"names that only contain USER do not count", std::nullopt, {"USERNAME=x", "XUSER=y", "USE=z", "USER"},
       "unknown"},
      {"nothing at all", std::nullopt, {}, "unknown"},
  };
}

TEST(DefaultUserId, LoginNameThenUserThenUnknown) {
  for (const default_user_case& test : default_user_cases()) {
    SCOPED_TRACE(test.name);
    std::vector<std::string_view> environment = views_of(test.environment);
    // The environment is handed over as views of "NAME=value" entries, so test.environment must
    // stay alive during the call.
    EXPECT_EQ(default_user_id(test.login_name, environment), test.expected);
  }
}

TEST(LowerCase, ChangesOnlyAsciiCapitals) {
  std::string host("Host-NAME.Example.COM");
  // Changes the string in place and returns nothing, so the result is read back from the same
  // variable.
  lower_case(host);
  EXPECT_EQ(host, "host-name.example.com");

  // The neighbours of A and Z, bytes above 127 and an embedded NUL stay as they are.
  std::string edges("@AZ[`az{\xC4\xD6\xDC\0QZ", 14);
  // The string is built with an explicit length of 14, because without it construction would stop
  // at the embedded NUL and the bytes after it would go untested.
  lower_case(edges);
  // Only A and Z, and the Q and Z after the NUL, change case, which shows that lower_case walks
  // the whole length and does not stop at the NUL.
  EXPECT_EQ(edges, std::string("@az[`az{\xC4\xD6\xDC\0qz", 14));
}

}  // namespace
