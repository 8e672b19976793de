// End to end: the desktop side of the built wrenfold. Its tray item on a session
// bus of the test's own (a private dbus-daemon with a status-notifier watcher
// written here, bus_fixture.h), the signals that stop it, and what it reports to
// a service manager through NOTIFY_SOCKET. Each test runs in private namespaces
// of its own (e2e_support.h), and the server sees no bus but the one a test gives it.
#include <arpa/inet.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bus_fixture.h"
#include "e2e_support.h"
#include "test_support.h"

namespace {

using bus_fixture::bus_observer;
using bus_fixture::item_caller;
using bus_fixture::item_name_of;
using bus_fixture::name_release_monitor;
using bus_fixture::pixmap;
using bus_fixture::private_bus;
using bus_fixture::status_notifier_watcher;
using bus_fixture::tooltip;
using bus_fixture::unread_caller;
using e2e::ask;
using e2e::describe_wait_status;
using e2e::exited_with;
using e2e::launch_options;
using e2e::server_process;
using test_support::scratch_file;
using namespace std::chrono_literals;

constexpr auto registration_limit = 10s;
// A bound on "it stops promptly rather than hanging"; a stop takes milliseconds.
constexpr auto prompt_exit_limit = 2s;
constexpr std::size_t tooltip_limit_bytes = 63;

// ---- Helpers ---------------------------------------------------------------------

// How many bytes the UTF-8 sequence that starts with this byte has; 0 for a byte
// that cannot start one.
std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// A well-formed UTF-8 text: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text) {
  static constexpr std::uint32_t smallest_code[] = {0, 0, 0x80, 0x800, 0x10000};
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8_sequence_length(lead);
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    if (code < smallest_code[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// A directory with nothing in it, as XDG_RUNTIME_DIR: no bus socket to fall back to.
class empty_directory {
 public:
  const std::string& path() const { return scratch_.directory(); }

 private:
  scratch_file scratch_{"unused"};
};

// The server on the given session bus, with no runtime directory to fall back to
// and no service manager.
launch_options on_bus(const private_bus& bus, const empty_directory& runtime, std::vector<std::string> arguments) {
  return {.arguments = std::move(arguments),
          .environment = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"XDG_RUNTIME_DIR", runtime.path()}}};
}

bool answered(const e2e::answer& got) {
  return got.reply.find(" : USERID : ") != std::string::npos && got.closed_by_server;
}

// Processor time a process has used so far, user and system, in seconds.
double processor_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields 14 and 15, counted after the command name, which may hold blanks.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;
  long user_ticks = 0;
  long system_ticks = 0;
  fields >> user_ticks >> system_ticks;
  return static_cast<double>(user_ticks + system_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The resident size of a process, in kilobytes; 0 when it cannot be read.
long resident_kilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

// What a run of queries came to: how many went unanswered, and the first
// reply that was not an answer.
struct query_run {
  int unanswered = 0;
  std::string first_failure;
};

// Asks the same query count times, one after the other, as fast as the server answers.
query_run ask_many(int count) {
  query_run run;
  for (int i = 0; i < count; ++i) {
    e2e::answer got = ask("555, 25\r\n");
    if (answered(got)) continue;
    if (run.unanswered++ == 0) run.first_failure = "query " + std::to_string(i) + ": \"" + got.reply + "\"";
    // A server that stopped answering costs each later query seconds: one more tells enough.
    if (run.unanswered == 2) break;
  }
  return run;
}

// Sends the stop signal and expects the process to end with status 1 within limit.
void expect_stop_within(server_process& server, int signal_number, std::chrono::milliseconds limit) {
  server.send_signal(signal_number);
  e2e::exit_outcome ended = server.wait_for_exit_timed(10s);
  ASSERT_TRUE(ended.status) << "signal " << signal_number << " did not stop it";
  EXPECT_TRUE(exited_with(*ended.status, 1)) << describe_wait_status(*ended.status);
  EXPECT_LT(ended.took, limit);
}

// Sends the stop signal and expects the process to end promptly with status 1.
void expect_prompt_stop(server_process& server, int signal_number) {
  expect_stop_within(server, signal_number, prompt_exit_limit);
}

// ---- A private desktop session ---------------------------------------------------

// A session bus, the test's own connection to it, and a watcher once started.
class E2eTray : public testing::Test {
 protected:
  E2eTray() = default;
  explicit E2eTray(bus_fixture::daemon_limits limits) : bus(limits) {}

  void SetUp() override {
    ASSERT_TRUE(bus.started()) << bus.failure();
    ASSERT_TRUE(observer.connected()) << observer.last_error();
  }

  void start_watcher() {
    watcher.emplace(bus);
    ASSERT_TRUE(watcher->serving()) << watcher->failure();
  }

  // Waits until the item of the server registers with the watcher, and checks
  // that it gave its own bus name; the unique name of its connection, or "".
  std::string wait_for_item(server_process& server) {
    std::optional<status_notifier_watcher::registration> registered = watcher->wait_for_registration(
        registration_limit);
    EXPECT_TRUE(registered) << "no item registered; server " << server.report();
    if (!registered) return "";
    EXPECT_EQ(registered->service, item_name_of(server.pid()));
    return registered->sender;
  }

  // The tooltip's title, or a note of why it could not be read.
  std::string tooltip_title(const std::string& service) {
    std::optional<tooltip> shown = observer.tooltip_of(service);
    return shown ? shown->title : "<no tooltip: " + observer.last_error() + ">";
  }

  private_bus bus;
  bus_observer observer{bus};
  std::optional<status_notifier_watcher> watcher;
  empty_directory no_runtime_directory;
};

// ---- The item --------------------------------------------------------------------

// The picture is a yellow face on a transparent background: a corner is clear,
// the middle of the face is opaque yellow. In network byte order each pixel is
// alpha, red, green, blue.
void expect_the_program_icon(const pixmap& image, int size) {
  SCOPED_TRACE("size " + std::to_string(size));
  ASSERT_EQ(image.width, size);
  ASSERT_EQ(image.height, size);
  ASSERT_EQ(image.bytes.size(), static_cast<std::size_t>(size * size * 4));
  EXPECT_EQ(image.bytes[0], 0x00) << "alpha of the top-left corner";
  const auto middle = static_cast<std::size_t>((size / 2 * size + size / 2) * 4);
  EXPECT_EQ(std::vector<std::uint8_t>(image.bytes.begin() + middle, image.bytes.begin() + middle + 4),
            (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0x00}))
      << "the middle pixel, alpha first";
}

TEST_F(E2eTray, ItemRegistersWithTheWatcherAndShowsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(start_watcher());
  server_process server(on_bus(bus, no_runtime_directory, {"--userid", "alice", "--noresolv"}));
  ASSERT_FALSE(wait_for_item(server).empty());
  const std::string item = item_name_of(server.pid());

  const std::vector<std::pair<const char*, std::string>> texts = {
      {"Category", "ApplicationStatus"}, {"Id", "wrenfold"}, {"Title", "Wrenfold"}, {"Status", "Active"},
      {"IconName", "wrenfold"}, {"OverlayIconName", ""}, {"AttentionIconName", ""},
  };
  for (const auto& [property, expected] : texts) {
    EXPECT_EQ(observer.string_property(item, property), expected) << property << ": " << observer.last_error();
  }
  EXPECT_EQ(observer.boolean_property(item, "ItemIsMenu"), false) << observer.last_error();
  EXPECT_FALSE(observer.string_property(item, "Menu")) << "a Menu property makes hosts offer a menu that is not there";

  std::optional<std::vector<pixmap>> icon = observer.pixmap_property(item, "IconPixmap");
  ASSERT_TRUE(icon) << observer.last_error();
  // Every size a panel may want, so that one drawn at twice the scale finds a sharp one.
  const std::vector<int> sizes = {16, 22, 24, 32, 48, 64};
  ASSERT_EQ(icon->size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) expect_the_program_icon((*icon)[i], sizes[i]);
  std::optional<std::vector<pixmap>> attention = observer.pixmap_property(item, "AttentionIconPixmap");
  ASSERT_TRUE(attention) << observer.last_error();
  EXPECT_TRUE(attention->empty());

  std::optional<tooltip> shown = observer.tooltip_of(item);
  ASSERT_TRUE(shown) << observer.last_error();
  EXPECT_EQ(shown->icon_name, "wrenfold");
  EXPECT_EQ(shown->image_count, 0u);
  EXPECT_EQ(shown->title, "alice : 0");
  EXPECT_EQ(shown->text, "");
}

// Refused and overflowed requests leave the count as it was. (A client that
// times out does too, but only after three idle minutes: not waited for here.)
TEST_F(E2eTray, TooltipCountsAnsweredQueriesOnly) {
  ASSERT_NO_FATAL_FAILURE(start_watcher());
  server_process server(on_bus(bus, no_runtime_directory, {"--userid", "alice", "--noresolv"}));
  const std::string sender = wait_for_item(server);
  ASSERT_FALSE(sender.empty());
  ASSERT_TRUE(server.wait_until_listening()) << server.report();
  const std::string item = item_name_of(server.pid());
  ASSERT_TRUE(observer.count_signals(sender, "NewToolTip")) << observer.last_error();
  EXPECT_EQ(tooltip_title(item), "alice : 0");

  struct step {
    std::string request;
    bool answered;
  };
  const std::vector<step> steps = {
      {"555, 25\r\n", true},
      {"0,23\r\n", false},                       // port out of range
      {"80, 4711\r\n", true},
      {std::string(1020, '7'), false},           // overflows, no line end
      {"not a query\r\n", false},
      {"6193, 23\r\n", true},
  };
  int count = 0;
  for (const step& each : steps) {
    SCOPED_TRACE(each.request.substr(0, 20));
    e2e::answer got = ask(each.request);
    ASSERT_EQ(answered(got), each.answered) << got.reply;
    if (each.answered) {
      ++count;
      // The refresh comes after the reply: wait for it to be announced.
      EXPECT_TRUE(observer.wait_for_signals(count, 5s)) << "NewToolTip " << count << " never came";
    }
    EXPECT_EQ(tooltip_title(item), "alice : " + std::to_string(count));
  }
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(server.running()) << server.report();
}

// ---- The tooltip text ------------------------------------------------------------

struct tooltip_case {
  std::string name;
  std::string user_id;
  std::string title;
};

void PrintTo(const tooltip_case& c, std::ostream* out) {
  *out << c.name;
}

class E2eTooltipText : public E2eTray, public testing::WithParamInterface<tooltip_case> {};

// A tooltip crosses the bus only as valid UTF-8 (sd-bus refuses anything else),
// cut to 63 bytes without splitting a character.
TEST_P(E2eTooltipText, IsValidUtf8OfAtMost63Bytes) {
  ASSERT_NO_FATAL_FAILURE(start_watcher());
  server_process server(on_bus(bus, no_runtime_directory, {"--userid", GetParam().user_id, "--noresolv"}));
  ASSERT_FALSE(wait_for_item(server).empty());

  std::optional<tooltip> shown = observer.tooltip_of(item_name_of(server.pid()));
  ASSERT_TRUE(shown) << observer.last_error();
  EXPECT_EQ(shown->title, GetParam().title);
  EXPECT_LE(shown->title.size(), tooltip_limit_bytes);
  EXPECT_TRUE(is_valid_utf8(shown->title));
}

const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD, three bytes

INSTANTIATE_TEST_SUITE_P(
    user_ids, E2eTooltipText,
    testing::Values(
        tooltip_case{"HundredCharactersGiveTheFirst63", std::string(100, 'x'), std::string(63, 'x')},
        tooltip_case{"EachInvalidByteIsReplaced", "ab\xFF\x80" "cd", "ab" + replacement + replacement + "cd : 0"},
        tooltip_case{"TwoByteCharacterAcrossByte63IsLeftOut", std::string(62, 'a') + "\xC3\xA9",
                     std::string(62, 'a')},
        tooltip_case{"ReplacementAcrossByte63IsLeftOut", std::string(61, 'a') + "\xFF", std::string(61, 'a')},
        tooltip_case{"CharacterEndingAtByte63IsKept", std::string(60, 'a') + "\xE2\x82\xAC",
                     std::string(60, 'a') + "\xE2\x82\xAC"}),
    [](const testing::TestParamInfo<tooltip_case>& each) { return each.param.name; });

// ---- Watchers that come and go ---------------------------------------------------

TEST_F(E2eTray, ItemRegistersWithAWatcherThatComesLaterAndWithItsReplacement) {
  server_process server(on_bus(bus, no_runtime_directory, {"--userid", "alice", "--noresolv"}));
  ASSERT_TRUE(server.wait_until_listening()) << server.report();
  const std::string item = item_name_of(server.pid());
  // Once its name is on the bus and it has answered, its start is behind it: a
  // watcher that appears now can only be found by following the name's owner.
  const auto deadline = std::chrono::steady_clock::now() + registration_limit;
  while (observer.name_has_owner(item) != true && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(observer.name_has_owner(item), true) << observer.last_error() << "; server " << server.report();
  ASSERT_TRUE(answered(ask("555, 25\r\n"))) << "it should serve without a watcher";

  ASSERT_NO_FATAL_FAILURE(start_watcher());
  EXPECT_FALSE(wait_for_item(server).empty()) << "a watcher that came later";
  EXPECT_EQ(tooltip_title(item), "alice : 1");

  watcher.reset();  // the tray goes away...
  ASSERT_NO_FATAL_FAILURE(start_watcher());  // ...and a new one takes the name
  EXPECT_FALSE(wait_for_item(server).empty()) << "the watcher that replaced the first";
  EXPECT_TRUE(server.running()) << server.report();
}

// The bus dies under the item (the session ended, the daemon crashed): the
// service goes on answering and counting, without an icon, and still stops.
TEST_F(E2eTray, ServesOnWhenTheBusGoesAway) {
  ASSERT_NO_FATAL_FAILURE(start_watcher());
  server_process server(on_bus(bus, no_runtime_directory, {"--userid", "alice", "--noresolv"}));
  ASSERT_FALSE(wait_for_item(server).empty());
  ASSERT_TRUE(server.wait_until_listening()) << server.report();

  watcher.reset();
  bus.stop();
  // A dead bus descriptor left in the wait would make every wait return at once.
  std::this_thread::sleep_for(500ms);
  EXPECT_LT(processor_seconds(server.pid()), 0.25) << "it spins on the dead bus";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ask("555, 25\r\n").reply, "555, 25 : USERID : UNIX : alice\r\n") << "query " << i;
  }
  EXPECT_TRUE(server.running()) << server.report();

  ASSERT_NO_FATAL_FAILURE(expect_prompt_stop(server, SIGTERM));
}

// ---- A bus that stalls --------------------------------------------------------------

// Far more than the service needs, far less than what a stalled bus made it hold.
constexpr long memory_growth_limit_kilobytes = 20 * 1024;

// The server on the bus, for a measure of its memory. AddressSanitizer holds
// freed memory back (its quarantine, 256 MB) to catch late uses, which in a
// sanitizer build would pass for memory the service holds; a small quarantine
// keeps the measure honest. Other builds ignore the variable.
launch_options measured_on_bus(const private_bus& bus, const empty_directory& runtime) {
  launch_options options = on_bus(bus, runtime, {"--userid", "alice", "--noresolv"});
  const char* given = std::getenv("ASAN_OPTIONS");
  std::string sanitizer_options = given != nullptr && given[0] != '\0' ? std::string(given) + ":" : "";
  options.environment.emplace_back("ASAN_OPTIONS", sanitizer_options + "quarantine_size_mb=1");
  return options;
}

// The bus's share of a stop is bounded at about 2 seconds; the rest takes milliseconds.
constexpr auto stop_limit_with_frozen_bus = 3s;

// With the bus daemon stopped dead, every answered query still changes the
// tooltip: the service may hold one announcement of it, not one per query.
TEST_F(E2eTray, FrozenBusDaemonCostsNoMemoryPerAnsweredQuery) {
  ASSERT_NO_FATAL_FAILURE(start_watcher());
  server_process server(measured_on_bus(bus, no_runtime_directory));
  const std::string sender = wait_for_item(server);
  ASSERT_FALSE(sender.empty());
  ASSERT_TRUE(server.wait_until_listening()) << server.report();
  ASSERT_TRUE(observer.count_signals(sender, "NewToolTip")) << observer.last_error();
  const long resident_at_start = resident_kilobytes(server.pid());
  ASSERT_GT(resident_at_start, 0);

  // The connection's socket buffer takes the first 20,000 or so announcements
  // (sd-bus asks for 8 MB, which the kernel counts as up to 16): only past it
  // does the service itself hold what waits.
  constexpr int queries = 60'000;
  bus.freeze();
  query_run run = ask_many(queries);
  const long resident_after = resident_kilobytes(server.pid());
  bus.thaw();

  EXPECT_EQ(run.unanswered, 0) << run.first_failure;
  EXPECT_LT(resident_after - resident_at_start, memory_growth_limit_kilobytes)
      << "from " << resident_at_start << " kB to " << resident_after << " kB";
  // Once the bus moves again, hosts hear of the change and read the count as it is now.
  EXPECT_TRUE(observer.wait_for_signals(1, 5s)) << "no NewToolTip after the bus came back";
  EXPECT_EQ(tooltip_title(item_name_of(server.pid())), "alice : " + std::to_string(queries));
  EXPECT_TRUE(server.running()) << server.report();
}

// A bus daemon that holds at most 1 MB of what one connection sent until it has
// delivered it. A session bus allows 1 GB, and is as sure to stop reading from
// the item once a client leaves that much unread; here it comes to that early.
class E2eTrayOnABusThatHoldsLittle : public E2eTray {
 protected:
  E2eTrayOnABusThatHoldsLittle() : E2eTray(bus_fixture::daemon_limits{.max_incoming_bytes = 1'000'000}) {}
};

// A client asks for the icon's pixels (4 kB a reply) thousands of times and never
// reads the replies, so the daemon soon stops reading the item's. The service
// drops its bus connection rather than hold them, answers ident queries
// throughout, and comes back to the tray later.
TEST_F(E2eTrayOnABusThatHoldsLittle, RepliesNobodyReadsCostNoMemoryAndTheItemComesBack) {
  ASSERT_NO_FATAL_FAILURE(start_watcher());
  server_process server(measured_on_bus(bus, no_runtime_directory));
  const std::string first_connection = wait_for_item(server);
  ASSERT_FALSE(first_connection.empty());
  ASSERT_TRUE(server.wait_until_listening()) << server.report();
  const std::string item = item_name_of(server.pid());
  const long resident_at_start = resident_kilobytes(server.pid());
  ASSERT_GT(resident_at_start, 0);

  unread_caller caller(bus);
  ASSERT_TRUE(caller.connected()) << caller.failure();
  ASSERT_TRUE(caller.send_property_gets(item, "IconPixmap", 20'000)) << caller.failure();
  // Queries while the service works through the calls, its size looked at between rounds.
  long resident_most = 0;
  query_run run;
  int asked = 0;
  for (int round = 0; round < 20 && run.unanswered == 0; ++round) {
    run = ask_many(50);
    asked += 50;
    resident_most = std::max(resident_most, resident_kilobytes(server.pid()));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(run.unanswered, 0) << run.first_failure;
  EXPECT_LT(resident_most - resident_at_start, memory_growth_limit_kilobytes)
      << "from " << resident_at_start << " kB to " << resident_most << " kB";

  // It stays off the bus for 30 seconds.
  std::optional<status_notifier_watcher::registration> again = watcher->wait_for_registration(45s);
  ASSERT_TRUE(again) << "the item never came back; server " << server.report();
  EXPECT_EQ(again->service, item);
  EXPECT_NE(again->sender, first_connection) << "registered again on the connection it should have dropped";
  EXPECT_EQ(tooltip_title(item), "alice : " + std::to_string(asked));
  EXPECT_TRUE(server.running()) << server.report();
}

// A session bus that hangs with the item's messages waiting for it may cost the
// item's clean exit from the tray, not the stop.
TEST_F(E2eTray, TermEndsWithinSecondsWhileTheBusDaemonIsFrozen) {
  ASSERT_NO_FATAL_FAILURE(start_watcher());
  server_process server(on_bus(bus, no_runtime_directory, {"--userid", "alice", "--noresolv"}));
  ASSERT_FALSE(wait_for_item(server).empty());
  ASSERT_TRUE(server.wait_until_listening()) << server.report();

  bus.freeze();
  // Enough tooltip announcements to fill the connection's socket buffer (see
  // above) and leave more waiting in the service.
  query_run run = ask_many(30'000);
  EXPECT_EQ(run.unanswered, 0) << run.first_failure;
  ASSERT_NO_FATAL_FAILURE(expect_stop_within(server, SIGTERM, stop_limit_with_frozen_bus));
  bus.thaw();
}

// ---- Clicks and bursts of calls -------------------------------------------------------

// A click is answered without asking the bus daemon who clicked. The server is
// held still while the clicks reach it, so that it reads them only once the
// daemon is frozen: asking then would hold the thread for seconds a click.
TEST_F(E2eTray, ClicksWhileTheBusDaemonIsFrozenDelayNoReplyAndNoStop) {
  ASSERT_NO_FATAL_FAILURE(start_watcher());
  server_process server(on_bus(bus, no_runtime_directory, {"--userid", "alice", "--noresolv"}));
  ASSERT_FALSE(wait_for_item(server).empty());
  ASSERT_TRUE(server.wait_until_listening()) << server.report();
  item_caller host(bus);
  ASSERT_TRUE(host.connected()) << host.failure();

  server.send_signal(SIGSTOP);
  ASSERT_TRUE(host.click(item_name_of(server.pid()), 10)) << host.failure();
  std::this_thread::sleep_for(300ms);  // the daemon passes them on at once
  bus.freeze();
  server.send_signal(SIGCONT);

  const auto asked_at = std::chrono::steady_clock::now();
  e2e::answer got = ask("555, 25\r\n");
  const auto took = std::chrono::steady_clock::now() - asked_at;
  EXPECT_TRUE(answered(got)) << "\"" << got.reply << "\"";
  EXPECT_LT(took, 1s);
  ASSERT_NO_FATAL_FAILURE(expect_stop_within(server, SIGTERM, 1s));
  bus.thaw();
}

// However fast a host clicks, the service holds one message of it at a time,
// answers queries meanwhile, and the item stays on the bus.
TEST_F(E2eTray, AFloodOfClicksCostsNoMemoryAndDelaysNoReply) {
  ASSERT_NO_FATAL_FAILURE(start_watcher());
  server_process server(measured_on_bus(bus, no_runtime_directory));
  ASSERT_FALSE(wait_for_item(server).empty());
  ASSERT_TRUE(server.wait_until_listening()) << server.report();
  const std::string item = item_name_of(server.pid());
  const long resident_at_start = resident_kilobytes(server.pid());
  ASSERT_GT(resident_at_start, 0);
  item_caller host(bus);
  ASSERT_TRUE(host.connected()) << host.failure();

  // The server is held still while the clicks pile up for it in the daemon, so
  // that they all wait to be read once it moves again, however busy the machine.
  server.send_signal(SIGSTOP);
  const bool clicked = host.click(item, 200'000);
  server.send_signal(SIGCONT);
  ASSERT_TRUE(clicked) << host.failure();
  // Asked while the item works through the clicks.
  const auto asked_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(answered(ask("555, 25\r\n")));
  EXPECT_LT(std::chrono::steady_clock::now() - asked_at, 1s);
  // The item handles its calls in order: once this is answered, so is every click.
  std::optional<tooltip> shown;
  const auto deadline = std::chrono::steady_clock::now() + 40s;
  while (!shown && std::chrono::steady_clock::now() < deadline) shown = observer.tooltip_of(item);
  const long resident_after = resident_kilobytes(server.pid());

  ASSERT_TRUE(shown) << observer.last_error() << "; server " << server.report();
  EXPECT_EQ(shown->title, "alice : 1");
  EXPECT_FALSE(watcher->wait_for_registration(1s)) << "it left the bus and came back";
  EXPECT_LT(resident_after - resident_at_start, memory_growth_limit_kilobytes)
      << "from " << resident_at_start << " kB to " << resident_after << " kB";
  EXPECT_TRUE(answered(ask("555, 25\r\n")));
}

// A host that asks for everything the item shows (its pixels at every size,
// about 35 kB a reply) hundreds of times at once, and reads the answers, gets
// them all, from the same connection: the item is not dropped from the bus.
TEST_F(E2eTray, APipelinedBurstOfReadsKeepsTheItemOnTheBus) {
  ASSERT_NO_FATAL_FAILURE(start_watcher());
  server_process server(measured_on_bus(bus, no_runtime_directory));
  ASSERT_FALSE(wait_for_item(server).empty());
  ASSERT_TRUE(server.wait_until_listening()) << server.report();
  const std::string item = item_name_of(server.pid());
  const long resident_at_start = resident_kilobytes(server.pid());
  item_caller host(bus);
  ASSERT_TRUE(host.connected()) << host.failure();

  constexpr int burst = 500;
  EXPECT_EQ(host.get_all_properties(item, burst, 30s), burst) << host.failure();
  const long resident_after = resident_kilobytes(server.pid());
  EXPECT_EQ(observer.name_has_owner(item), true) << observer.last_error();
  EXPECT_FALSE(watcher->wait_for_registration(1s)) << "it left the bus and came back";
  EXPECT_LT(resident_after - resident_at_start, memory_growth_limit_kilobytes)
      << "from " << resident_at_start << " kB to " << resident_after << " kB";
  EXPECT_TRUE(answered(ask("555, 25\r\n")));
}

// ---- Short of memory -----------------------------------------------------------------

// The address space a process has taken, in kilobytes; 0 when it cannot be read.
long virtual_kilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) return std::stol(line.substr(7));
  }
  return 0;
}

// Holds a running process to the address space it has now: any memory it asks
// for beyond what its heap already holds is refused.
bool hold_to_its_address_space(pid_t pid) {
  const long kilobytes = virtual_kilobytes(pid);
  const rlimit limit{static_cast<rlim_t>(kilobytes) * 1024, static_cast<rlim_t>(kilobytes) * 1024};
  return kilobytes > 0 && prlimit(pid, RLIMIT_AS, &limit, nullptr) == 0;
}

// A host asks for the icon's pixels once memory has run out: that answer may
// fail, the service may not. It goes on serving, and the item stays on the bus.
TEST_F(E2eTray, ShortOfMemoryAHostAskingForTheIconCostsAtMostThatAnswer) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space limit";
#endif
  ASSERT_NO_FATAL_FAILURE(start_watcher());
  server_process server(on_bus(bus, no_runtime_directory, {"--userid", "alice", "--noresolv"}));
  ASSERT_FALSE(wait_for_item(server).empty());
  ASSERT_TRUE(server.wait_until_listening()) << server.report();
  const std::string item = item_name_of(server.pid());
  ASSERT_TRUE(answered(ask("555, 25\r\n")));  // the heap now holds what a query takes

  ASSERT_TRUE(hold_to_its_address_space(server.pid())) << std::strerror(errno);
  // Answered or refused alike; only what follows matters.
  for (int ask_for_pixels = 0; ask_for_pixels < 3; ++ask_for_pixels) observer.pixmap_property(item, "IconPixmap");
  observer.tooltip_of(item);
  EXPECT_TRUE(server.running()) << server.report();
  query_run run = ask_many(64);
  EXPECT_EQ(run.unanswered, 0) << run.first_failure;
  EXPECT_EQ(observer.name_has_owner(item), true) << observer.last_error();
  EXPECT_TRUE(server.running()) << server.report();
}

// ---- Where the bus is found ------------------------------------------------------

struct address_case {
  std::string name;
  bool address_names_the_bus;  // else the address is unset and the runtime directory holds its socket
};

void PrintTo(const address_case& c, std::ostream* out) {
  *out << c.name;
}

class E2eBusAddress : public testing::TestWithParam<address_case> {};

// The item goes to the bus in DBUS_SESSION_BUS_ADDRESS, else to
// $XDG_RUNTIME_DIR/bus; a second bus, the other way, must stay empty.
TEST_P(E2eBusAddress, ItemRegistersOnTheBusTheEnvironmentNames) {
  private_bus named;
  private_bus other;
  ASSERT_TRUE(named.started()) << named.failure();
  ASSERT_TRUE(other.started()) << other.failure();
  status_notifier_watcher named_watcher(named);
  status_notifier_watcher other_watcher(other);
  ASSERT_TRUE(named_watcher.serving()) << named_watcher.failure();
  ASSERT_TRUE(other_watcher.serving()) << other_watcher.failure();

  launch_options options{.arguments = {"--userid", "alice", "--noresolv"}};
  if (GetParam().address_names_the_bus) {
    options.environment = {{"DBUS_SESSION_BUS_ADDRESS", named.address()}, {"XDG_RUNTIME_DIR", other.directory()}};
  } else {
    options.environment = {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", named.directory()}};
  }
  server_process server(options);

  std::optional<status_notifier_watcher::registration> registered =
      named_watcher.wait_for_registration(registration_limit);
  ASSERT_TRUE(registered) << "server " << server.report();
  EXPECT_EQ(registered->service, item_name_of(server.pid()));
  EXPECT_FALSE(other_watcher.wait_for_registration(500ms)) << "it registered on the other bus too";
}

INSTANTIATE_TEST_SUITE_P(environments, E2eBusAddress,
                         testing::Values(address_case{"SessionBusAddressComesFirst", true},
                                         address_case{"RuntimeDirectoryWhenNoAddress", false}),
                         [](const testing::TestParamInfo<address_case>& each) { return each.param.name; });

// ---- Without a session bus -------------------------------------------------------

struct no_bus_case {
  std::string name;
  std::optional<std::string> address;  // DBUS_SESSION_BUS_ADDRESS
  bool runtime_directory;              // XDG_RUNTIME_DIR set to an empty directory
};

void PrintTo(const no_bus_case& c, std::ostream* out) {
  *out << c.name;
}

class E2eWithoutBus : public testing::TestWithParam<no_bus_case> {};

TEST_P(E2eWithoutBus, ServesAndStopsOnTerm) {
  empty_directory runtime;
  server_process server(launch_options{
      .arguments = {"--userid", "alice", "--noresolv"},
      .environment = {{"DBUS_SESSION_BUS_ADDRESS", GetParam().address},
                      {"XDG_RUNTIME_DIR", GetParam().runtime_directory ? std::optional(runtime.path())
                                                                       : std::nullopt}}});
  ASSERT_TRUE(server.wait_until_listening()) << server.report();
  EXPECT_EQ(ask("555, 25\r\n").reply, "555, 25 : USERID : UNIX : alice\r\n");

  ASSERT_NO_FATAL_FAILURE(expect_prompt_stop(server, SIGTERM));
}

INSTANTIATE_TEST_SUITE_P(
    environments, E2eWithoutBus,
    testing::Values(no_bus_case{"NoAddressAndAnEmptyRuntimeDirectory", std::nullopt, true},
                    no_bus_case{"NeitherAddressNorRuntimeDirectory", std::nullopt, false},
                    no_bus_case{"AddressOfAMissingSocket", "unix:path=/nonexistent/wrenfold-test/bus", true},
                    no_bus_case{"AddressThatIsNotUnix", "tcp:host=127.0.0.1,port=9", false},
                    no_bus_case{"AddressThatIsNotAnAddress", "no bus here", false}),
    [](const testing::TestParamInfo<no_bus_case>& each) { return each.param.name; });

// ---- Stopping ---------------------------------------------------------------------

struct stop_case {
  std::string name;
  int signal_number;
};

void PrintTo(const stop_case& c, std::ostream* out) {
  *out << c.name;
}

class E2eStop : public E2eTray, public testing::WithParamInterface<stop_case> {};

// The item leaves the bus itself, before its connection goes with the process:
// the host sees it go at once rather than when the daemon notices the exit.
TEST_P(E2eStop, SignalWhileWaitingEndsAtOnceWithStatus1AndTheItemGone) {
  ASSERT_NO_FATAL_FAILURE(start_watcher());
  server_process server(on_bus(bus, no_runtime_directory, {"--userid", "alice", "--noresolv"}));
  const std::string connection = wait_for_item(server);
  ASSERT_FALSE(connection.empty());
  ASSERT_TRUE(server.wait_until_listening()) << server.report();
  const std::string item = item_name_of(server.pid());
  ASSERT_EQ(observer.name_has_owner(item), true) << observer.last_error();
  name_release_monitor monitor(bus);
  ASSERT_TRUE(monitor.monitoring()) << monitor.failure();

  ASSERT_NO_FATAL_FAILURE(expect_prompt_stop(server, GetParam().signal_number));
  EXPECT_EQ(observer.name_has_owner(item), false) << observer.last_error();
  EXPECT_EQ(monitor.events_until_gone(connection, 5s),
            (std::vector<std::string>{"release " + item, "lost " + item, "lost " + connection}));
}

INSTANTIATE_TEST_SUITE_P(signals, E2eStop,
                         testing::Values(stop_case{"Term", SIGTERM}, stop_case{"Interrupt", SIGINT},
                                         stop_case{"HangUp", SIGHUP}),
                         [](const testing::TestParamInfo<stop_case>& each) { return each.param.name; });

// With a log and no --noresolv each client is named by a reverse lookup. Here
// the only name server takes the query and never answers, and the lookup would
// go on for seconds: the stop must cut it short.
TEST(E2eStopDuringLookup, TermEndsAReverseLookupThatGetsNoAnswer) {
  e2e::resolver_asking_loopback resolver;
  ASSERT_EQ(resolver.failure(), "");
  e2e::silent_name_server name_server;
  ASSERT_EQ(name_server.failure(), "");

  scratch_file log;
  server_process server({"--userid", "alice", "--logfile", log.path()});
  ASSERT_TRUE(server.wait_until_listening()) << server.report();  // 127.0.0.1 is in the hosts file

  test_support::client unnamed(e2e::ident_port, "127.0.0.1", "127.0.0.9");  // in no hosts file
  ASSERT_TRUE(unnamed.connected()) << std::strerror(errno);
  ASSERT_TRUE(name_server.wait_for_query(5s)) << "no reverse lookup reached the name server";

  ASSERT_NO_FATAL_FAILURE(expect_prompt_stop(server, SIGTERM));
}

// ---- The service manager ------------------------------------------------------------

// A datagram socket where a service manager would listen: at a path, or under a
// name in the abstract namespace (which this test's network namespace keeps to itself).
class notify_listener {
 public:
  enum class kind { path, abstract_name };

  explicit notify_listener(kind where = kind::path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socklen_t length = sizeof address;
    if (where == kind::path) {
      notify_socket_ = scratch_.path();
      std::strncpy(address.sun_path, notify_socket_.c_str(), sizeof address.sun_path - 1);
    } else {
      notify_socket_ = "@wrenfold-test-manager";
      std::memcpy(address.sun_path + 1, notify_socket_.data() + 1, notify_socket_.size() - 1);
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + notify_socket_.size());
    }
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) error_ = errno;
  }
  notify_listener(const notify_listener&) = delete;
  notify_listener& operator=(const notify_listener&) = delete;
  ~notify_listener() {
    if (fd_ >= 0) close(fd_);
  }
  std::string failure() const { return error_ == 0 ? "" : std::strerror(error_); }
  // What NOTIFY_SOCKET says to reach it.
  const std::string& notify_socket() const { return notify_socket_; }

  // The next datagram, or a note that none came within limit.
  std::string next(std::chrono::milliseconds limit = 5s) const {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(limit.count())) != 1) return "<nothing>";
    char buffer[4096];
    ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    return got < 0 ? "<recv failed>" : std::string(buffer, static_cast<std::size_t>(got));
  }

 private:
  scratch_file scratch_{"notify"};
  std::string notify_socket_;
  int fd_ = -1;
  int error_ = 0;
};

// The status is the tooltip's text, with any line end turned into a blank so that
// it stays one field of the message. A refused query sends nothing.
TEST(E2eServiceManager, HearsReadyEachAnsweredQueryAndStopping) {
  notify_listener manager;
  ASSERT_EQ(manager.failure(), "");
  server_process server(launch_options{.arguments = {"--userid", "al\nice", "--noresolv"},
                                       .environment = {{"NOTIFY_SOCKET", manager.notify_socket()}}});
  EXPECT_EQ(manager.next(), "READY=1\nSTATUS=al ice : 0");
  ASSERT_TRUE(server.wait_until_listening()) << server.report();

  ASSERT_FALSE(answered(ask("0,23\r\n")));
  ASSERT_TRUE(answered(ask("555, 25\r\n")));
  EXPECT_EQ(manager.next(), "STATUS=al ice : 1");

  server.send_signal(SIGTERM);
  EXPECT_EQ(manager.next(), "STOPPING=1");
  std::optional<int> status = server.wait_for_exit(10s);
  ASSERT_TRUE(status) << "it did not stop";
  EXPECT_TRUE(exited_with(*status, 1)) << describe_wait_status(*status);
}

// systemd names its socket by path; a manager may also listen under an abstract name.
TEST(E2eServiceManager, IsReachedAtAPathAndAtAnAbstractName) {
  for (notify_listener::kind where : {notify_listener::kind::path, notify_listener::kind::abstract_name}) {
    notify_listener manager(where);
    SCOPED_TRACE(manager.notify_socket());
    ASSERT_EQ(manager.failure(), "");
    server_process server(launch_options{.arguments = {"--userid", "alice", "--noresolv"},
                                         .environment = {{"NOTIFY_SOCKET", manager.notify_socket()}}});
    EXPECT_EQ(manager.next(), "READY=1\nSTATUS=alice : 0");
    ASSERT_TRUE(server.wait_until_listening()) << server.report();
    ASSERT_NO_FATAL_FAILURE(expect_prompt_stop(server, SIGTERM));
    EXPECT_EQ(manager.next(), "STOPPING=1");
  }
}

// A service manager that stops reading: its socket fills after a few messages.
// The status is news, not a duty: the service answers on and still stops.
TEST(E2eServiceManager, OneThatNeverReadsStallsNothing) {
  notify_listener manager;  // never read
  ASSERT_EQ(manager.failure(), "");
  server_process server(launch_options{.arguments = {"--userid", "alice", "--noresolv"},
                                       .environment = {{"NOTIFY_SOCKET", manager.notify_socket()}}});
  ASSERT_TRUE(server.wait_until_listening()) << server.report();

  query_run run = ask_many(40);
  EXPECT_EQ(run.unanswered, 0) << run.first_failure;
  ASSERT_NO_FATAL_FAILURE(expect_stop_within(server, SIGTERM, 1s));
}

// The count is kept whoever reads it; its text is made only for those who do.
// A tray that comes after queries were answered shows them all, and the service
// manager heard each one meanwhile.
TEST_F(E2eTray, TooltipAndStatusCountQueriesAnsweredBeforeATrayCame) {
  notify_listener manager;
  ASSERT_EQ(manager.failure(), "");
  launch_options options = on_bus(bus, no_runtime_directory, {"--userid", "alice", "--noresolv"});
  options.environment.emplace_back("NOTIFY_SOCKET", manager.notify_socket());
  server_process server(options);
  EXPECT_EQ(manager.next(), "READY=1\nSTATUS=alice : 0");
  ASSERT_TRUE(server.wait_until_listening()) << server.report();
  for (int count = 1; count <= 3; ++count) {
    ASSERT_TRUE(answered(ask("555, 25\r\n")));
    EXPECT_EQ(manager.next(), "STATUS=alice : " + std::to_string(count));
  }

  ASSERT_NO_FATAL_FAILURE(start_watcher());
  const std::string sender = wait_for_item(server);
  ASSERT_FALSE(sender.empty());
  const std::string item = item_name_of(server.pid());
  EXPECT_EQ(tooltip_title(item), "alice : 3");

  ASSERT_TRUE(observer.count_signals(sender, "NewToolTip")) << observer.last_error();
  ASSERT_TRUE(answered(ask("555, 25\r\n")));
  EXPECT_EQ(manager.next(), "STATUS=alice : 4");
  EXPECT_TRUE(observer.wait_for_signals(1, 5s)) << "no NewToolTip";
  EXPECT_EQ(tooltip_title(item), "alice : 4");
}

// ---- Secure execution ----------------------------------------------------------------

using e2e::nobody;

// The AT_SECURE entry the kernel gave the process: 1 when it runs in secure-execution mode.
std::optional<unsigned long> secure_execution_flag(pid_t pid) {
  std::ifstream auxv("/proc/" + std::to_string(pid) + "/auxv", std::ios::binary);
  Elf64_auxv_t entry{};
  while (auxv.read(reinterpret_cast<char*>(&entry), sizeof entry) && entry.a_type != AT_NULL) {
    if (entry.a_type == AT_SECURE) return entry.a_un.a_val;
  }
  return std::nullopt;
}

// A binary that gains a capability from its file runs in secure-execution mode,
// where secure_getenv() gives nothing. The bus address must still be found, so
// that the usual setup (setcap on the binary, run by the desktop user) has a
// tray icon.
TEST_F(E2eTray, UnderFileCapabilitiesItStillFindsTheSessionBus) {
  if (!e2e::running_as_real_root()) {
    GTEST_SKIP() << "needs real root: to give a file a capability and to run the copy as another account";
  }
  ASSERT_NO_FATAL_FAILURE(start_watcher());
  scratch_file copy("wrenfold");
  ASSERT_EQ(e2e::copy_able_to_bind_low_ports(copy), "");

  server_process server(launch_options{
      .arguments = {"--userid", "alice", "--noresolv"},
      .environment = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"XDG_RUNTIME_DIR", std::nullopt}},
      .binary = copy.path(),
      .run_as = nobody});
  ASSERT_TRUE(server.wait_until_listening()) << "it should bind 113 by its file capability; " << server.report();
  ASSERT_EQ(secure_execution_flag(server.pid()), 1u) << "the copy does not run in secure-execution mode";
  EXPECT_EQ(ask("555, 25\r\n").reply, "555, 25 : USERID : UNIX : alice\r\n");

  ASSERT_FALSE(wait_for_item(server).empty());
  EXPECT_EQ(observer.owner_user(item_name_of(server.pid())), nobody.user) << observer.last_error();
}

}  // namespace
