// The service loop driven pass by pass, in process, on an ephemeral port on
// loopback, with a clock the tests move by hand.
#include "service/service_loop.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "address_support.h"
#include "common/stop_request.h"
#include "net/startup.h"
#include "test_support.h"

// Lets a test make the record allocation fail, as when memory runs out.
static bool fail_nothrow_new = false;

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (fail_nothrow_new) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using test_support::client;

constexpr std::int64_t start_time = 1'000'000;

class ServiceLoopTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(net::startup().failure, net::startup_failure::none);
    config.user_id = "alice";
    config.log_file = log.path();
    net::listen_result listening = net::open_listener(0, listen_backlog);
    ASSERT_EQ(listening.failed_step, net::listen_step::done);
    port = net::local_port(listening.listener);
    loop = std::make_unique<service_loop>(config, std::move(listening.listener));
    clock = start_time;
    refreshes.clear();
    loop->now = [] { return clock; };
    loop->wait_limit = 20;  // a quiet pass ends quickly and sweeps
    loop->on_answered = [](std::string_view user_id, std::int64_t count) {
      EXPECT_EQ(user_id, "alice");
      refreshes.push_back(count);
    };
  }

  void pass() { ASSERT_EQ(serve_one_pass(*loop), pass_result::go_on); }

  // Connects a client and runs the pass that accepts it.
  client accepted_client() {
    client c(port);
    EXPECT_TRUE(c.connected());
    std::size_t before = connection_count(loop->table);
    pass();
    EXPECT_EQ(connection_count(loop->table), before + 1);
    return c;
  }

  std::vector<std::string> entries() const { return test_support::log_texts(log.path()); }

  test_support::scratch_file log;
  settings config;
  std::uint16_t port = 0;
  std::unique_ptr<service_loop> loop;
  // The loop calls plain functions: what they touch lives here, for one test at a time.
  static inline std::int64_t clock = start_time;
  static inline std::vector<std::int64_t> refreshes;
};

TEST_F(ServiceLoopTest, AnswersAQueryReleasesTheClientAndCountsIt) {
  client asker = accepted_client();
  asker.send("555, 25\r\n");
  pass();

  EXPECT_EQ(asker.receive_all(), "555, 25 : USERID : UNIX : alice\r\n");  // then the server closes
  EXPECT_EQ(connection_count(loop->table), 0u);
  EXPECT_EQ(loop->answered_count, 1);
  EXPECT_EQ(refreshes, std::vector<std::int64_t>{1});
  EXPECT_EQ(entries(), std::vector<std::string>{"GOOD: success for 127.0.0.1 on ports 555, 25\r\n"});
}

TEST_F(ServiceLoopTest, OnlyUserIdRepliesAreCounted) {
  client refused = accepted_client();
  client overflowing = accepted_client();
  client answered = accepted_client();
  refused.send("0,25\n");
  overflowing.send(std::string(1020, '7'));
  answered.send("1,2\n");
  pass();

  EXPECT_EQ(refused.receive_all(), "0, 25 : ERROR : INVALID-PORT\r\n");
  EXPECT_EQ(overflowing.receive_all(), "1, 1: ERROR : UNKNOWN-ERROR\r\n");
  EXPECT_EQ(answered.receive_all(), "1, 2 : USERID : UNIX : alice\r\n");
  EXPECT_EQ(loop->answered_count, 1);
  EXPECT_EQ(refreshes, std::vector<std::int64_t>{1});
}

// Two billion answers is years of a busy server, but the count must never wrap.
TEST_F(ServiceLoopTest, TheCountGoesPastTheLargest32BitNumber) {
  loop->answered_count = std::numeric_limits<std::int32_t>::max();
  client asker = accepted_client();
  asker.send("1,2\n");
  pass();
  EXPECT_EQ(loop->answered_count, 2'147'483'648);
  EXPECT_EQ(refreshes, std::vector<std::int64_t>{2'147'483'648});
}

TEST_F(ServiceLoopTest, AClientIsReadFromThePassAfterItsAccept) {
  client asker(port);
  asker.send("1,2\r\n");  // the request is there before the accept
  pass();
  ASSERT_EQ(connection_count(loop->table), 1u);
  EXPECT_EQ(loop->table.head()->request_len, 0u);
  EXPECT_EQ(loop->answered_count, 0);

  pass();
  EXPECT_EQ(loop->answered_count, 1);
  EXPECT_EQ(asker.receive_all(), "1, 2 : USERID : UNIX : alice\r\n");
}

TEST_F(ServiceLoopTest, TwoReadyClientsAreAnsweredInOnePassInTableOrder) {
  client first = accepted_client();
  client second = accepted_client();
  second.send("3,4\n");  // sent first, but stands second in the table
  first.send("1,2\n");
  pass();

  EXPECT_EQ(loop->answered_count, 2);
  EXPECT_EQ(entries(), (std::vector<std::string>{"GOOD: success for 127.0.0.1 on ports 1, 2\r\n",
                                                 "GOOD: success for 127.0.0.1 on ports 3, 4\r\n"}));
  EXPECT_EQ(refreshes, (std::vector<std::int64_t>{1, 2}));
}

TEST_F(ServiceLoopTest, AClientThatClosesSilentlyIsReleasedWithoutAnEntry) {
  client quitter = accepted_client();
  quitter.close();
  pass();
  EXPECT_EQ(connection_count(loop->table), 0u);
  EXPECT_TRUE(entries().empty());
}

TEST_F(ServiceLoopTest, AFailedReadReleasesOnlyThatClient) {
  client broken = accepted_client();
  client asker = accepted_client();
  broken.send("12");
  pass();  // "12" is collected
  broken.reset();
  asker.send("555,25\n");
  pass();

  EXPECT_EQ(connection_count(loop->table), 0u);
  EXPECT_EQ(loop->answered_count, 1);
  EXPECT_EQ(entries(), std::vector<std::string>{"GOOD: success for 127.0.0.1 on ports 555, 25\r\n"});
}

// Each row: when the client arrives, when it sends part of a line (or never), and
// the clock readings of the quiet passes that follow, with whether it survives each.
struct idle_case {
  const char* name;
  std::int64_t data_at;  // seconds after the accept; negative: never sends
  std::vector<std::pair<std::int64_t, bool>> sweeps;  // clock offset from the accept, still there?
};

class IdleSweepTest : public ServiceLoopTest, public testing::WithParamInterface<idle_case> {};

TEST_P(IdleSweepTest, DropsAClientIdleForThreeMinutesAndOnlyThen) {
  const idle_case& row = GetParam();
  client idle = accepted_client();
  if (row.data_at >= 0) {
    clock = start_time + row.data_at;
    idle.send("55");
    pass();
  }
  for (auto [offset, survives] : row.sweeps) {
    clock = start_time + offset;
    pass();  // nothing to read: the wait times out and the sweep runs
    ASSERT_EQ(connection_count(loop->table), survives ? 1u : 0u) << "at +" << offset << " s";
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"ERROR: 127.0.0.1 timed out\r\n"});
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_EQ(idle.receive_all(), "");  // no reply
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdleSweepTest,
    testing::Values(idle_case{"silent", -1, {{179, true}, {180, false}}},
                    idle_case{"after_last_data", 100, {{180, true}, {279, true}, {280, false}}},
                    idle_case{"clock_set_back", -1, {{-1000, true}, {-1, true}, {179, true}, {180, false}}},
                    idle_case{"clock_set_forward", -1, {{10'000, false}}}),
    [](const testing::TestParamInfo<idle_case>& row) { return std::string(row.param.name); });

TEST_F(ServiceLoopTest, OneSweepDropsEveryIdleClientButKeepsThoseWithFreshData) {
  client first = accepted_client();
  client second = accepted_client();
  client fresh = accepted_client();
  clock = start_time + 10'000;  // the clock jumps forward
  fresh.send("1");
  pass();
  pass();  // the quiet pass sweeps
  ASSERT_EQ(connection_count(loop->table), 1u);
  EXPECT_EQ(entries().size(), 2u);
  EXPECT_TRUE(first.closed_by_server());
  EXPECT_TRUE(second.closed_by_server());
}

// A byte from someone every few seconds means no wait ever times out; the silent
// clients must still go once they have been idle for three minutes.
TEST_F(ServiceLoopTest, IdleClientsAreDroppedUnderSteadyTraffic) {
  std::vector<client> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(accepted_client());
  client chatty = accepted_client();
  for (std::int64_t offset = 0; offset <= idle_limit_seconds + sweep_interval_seconds; ++offset) {
    clock = start_time + offset;
    chatty.send("1");
    pass();  // the chatty client is readable: the wait never times out
    if (offset < idle_limit_seconds) {
      ASSERT_EQ(connection_count(loop->table), 4u) << "at +" << offset << " s";
    }
  }
  EXPECT_EQ(connection_count(loop->table), 1u) << "the silent clients are still held";
  EXPECT_EQ(entries(), std::vector<std::string>(3, "ERROR: 127.0.0.1 timed out\r\n"));
  for (const client& c : silent) EXPECT_TRUE(c.closed_by_server());
}

TEST_F(ServiceLoopTest, SixtyFourSilentClientsHoldTheSixtyFifthInTheBacklog) {
  std::vector<client> silent;
  for (int i = 0; i < 64; ++i) silent.push_back(accepted_client());
  client waiting(port);
  ASSERT_TRUE(waiting.connected());  // done by the kernel: it waits in the backlog
  waiting.send("7,8\n");

  pass();
  EXPECT_EQ(connection_count(loop->table), 64u);
  EXPECT_EQ(loop->ready.size(), net::read_set_capacity);
  EXPECT_FALSE(loop->ready.contains(loop->listener.get()));

  silent.front().close();
  pass();  // releases the closed one
  EXPECT_EQ(connection_count(loop->table), 63u);
  pass();  // the listener is back in the set: the waiting client is accepted
  EXPECT_EQ(connection_count(loop->table), 64u);
  pass();
  EXPECT_EQ(waiting.receive_all(), "7, 8 : USERID : UNIX : alice\r\n");
}

TEST_F(ServiceLoopTest, OutOfMemoryAtAcceptClosesThatClientAndServesOthers) {
  client unlucky(port);
  fail_nothrow_new = true;
  pass();
  fail_nothrow_new = false;

  EXPECT_EQ(connection_count(loop->table), 0u);
  EXPECT_TRUE(unlucky.closed_by_server());
  EXPECT_EQ(unlucky.receive_all(), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"ERROR: Reached connection limit.\r\n"});

  client asker = accepted_client();
  asker.send("1,2\n");
  pass();
  EXPECT_EQ(asker.receive_all(), "1, 2 : USERID : UNIX : alice\r\n");
}

// Descriptor limits (setrlimit) and counting the descriptors a process holds are
// POSIX's: Windows has no limit to lower that way, and Wine counts no handles.
#ifndef _WIN32

// Lowers the soft limit on open descriptors for the life of the object.
class descriptor_limit {
 public:
  explicit descriptor_limit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~descriptor_limit() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// Takes every descriptor the process may still open, and gives them back at the end.
class descriptors_exhausted {
 public:
  descriptors_exhausted() : limit_(static_cast<rlim_t>(highest_open() + 1)) {
    for (int fd = dup(0); fd >= 0; fd = dup(0)) held_.push_back(fd);
  }
  ~descriptors_exhausted() {
    for (int fd : held_) close(fd);
  }

 private:
  static int highest_open() {
    int highest = 0;
    for (int fd = 0; fd < 4096; ++fd) {
      if (fcntl(fd, F_GETFD) != -1) highest = fd;
    }
    return highest;
  }
  descriptor_limit limit_;
  std::vector<int> held_;
};

TEST_F(ServiceLoopTest, AFullDescriptorTableRestsTheListenerInsteadOfSpinning) {
  client waiting(port);
  {
    descriptors_exhausted none_left;
    pass();  // accept fails: no record, no entry
    EXPECT_EQ(connection_count(loop->table), 0u);
    EXPECT_TRUE(loop->listener_resting);
    pass();  // the listener sits this wait out
    EXPECT_FALSE(loop->ready.contains(loop->listener.get()));
  }
  pass();  // descriptors again: the client is accepted
  EXPECT_EQ(connection_count(loop->table), 1u);
  EXPECT_TRUE(entries().empty());
}

TEST_F(ServiceLoopTest, AWaitThatFailsEveryPassDoesNotSpin) {
  std::vector<client> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(accepted_client());
  std::size_t passes = 0;
  {
    descriptor_limit tiny(2);  // poll refuses more descriptors than the limit: every wait fails
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until) {
      pass();
      ++passes;
    }
  }
  EXPECT_LT(passes, 20u) << "a spinning loop makes many thousands of passes a second";
  EXPECT_EQ(connection_count(loop->table), 3u);  // the clients are untouched
}

TEST_F(ServiceLoopTest, NoDescriptorOutlivesItsConnection) {
  int before = test_support::open_descriptor_count();
  {
    client answered = accepted_client();
    client quitter = accepted_client();
    client broken = accepted_client();
    client idle = accepted_client();
    answered.send("1,2\n");
    quitter.close();
    broken.reset();
    pass();
    clock += idle_limit_seconds;
    pass();
    EXPECT_EQ(connection_count(loop->table), 0u);
  }
  EXPECT_EQ(test_support::open_descriptor_count(), before);
}

#endif  // _WIN32

TEST_F(ServiceLoopTest, AStopRequestEndsTheWaitInProgressAtOnce) {
  loop->wait_limit = 60'000;
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    loop->stop();
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(run_service_loop(*loop));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// A signal handler or a window procedure reaches the loop's flag through a route.
// A request that comes before the loop exists (the service is still starting) is
// handed to the loop when it is routed in; one after the loop has gone touches it
// no more.
TEST_F(ServiceLoopTest, AStopRequestReachesTheLoopThroughItsRouteEvenBeforeTheRouteExists) {
  deliver_stop_request();  // during start-up: no loop routed in yet
  EXPECT_FALSE(loop->stop_requested.load());
  {
    stop_route route(loop->stop_requested);
    EXPECT_TRUE(loop->stop_requested.load()) << "the early request was lost";
    EXPECT_TRUE(run_service_loop(*loop));  // ends without serving a pass
  }
  loop->stop_requested = false;
  deliver_stop_request();  // the route has gone: kept for the next one instead
  EXPECT_FALSE(loop->stop_requested.load());

  std::atomic<bool> next_loop_flag{false};
  stop_route next_route(next_loop_flag);
  EXPECT_TRUE(next_loop_flag.load());
  next_loop_flag = false;
  deliver_stop_request();  // routed: straight to the flag
  EXPECT_TRUE(next_loop_flag.load());
}

TEST_F(ServiceLoopTest, AStopOfOneLoopLeavesAnotherRunning) {
  net::listen_result listening = net::open_listener(0, listen_backlog);
  ASSERT_EQ(listening.failed_step, net::listen_step::done);
  service_loop other(config, std::move(listening.listener));
  other.stop();
  EXPECT_TRUE(other.stop_requested.load());
  EXPECT_FALSE(loop->stop_requested.load());
  EXPECT_TRUE(run_service_loop(other));
  // The wake-up the stop left behind ends one wait: take it here, so that the next
  // test's waits are not cut short.
  EXPECT_EQ(serve_one_pass(other), pass_result::go_on);
}

// A resolver the test settles by hand: lookups start at once and settle only
// when the test says so, as a name server that takes its time would.
struct fake_resolver {
  static inline std::vector<std::string> started;  // the address of each lookup started, in order
  static inline std::array<bool, net::lookup_capacity> running{};
  static inline bool refuses = false;  // as when every lookup is in flight
  static inline std::vector<net::settled_lookup> settled;

  static void reset() {
    started.clear();
    running = {};
    refuses = false;
    settled.clear();
  }
  static std::optional<net::lookup_id> start(const net::ip_address& address) {
    if (refuses) return std::nullopt;
    auto free_id = std::find(running.begin(), running.end(), false);
    if (free_id == running.end()) return std::nullopt;
    *free_id = true;
    started.emplace_back(net::to_text(address).data());
    return static_cast<net::lookup_id>(free_id - running.begin());
  }
  static bool next(net::settled_lookup& out) {
    if (settled.empty()) return false;
    out = settled.front();
    settled.erase(settled.begin());
    running[out.id] = false;
    return true;
  }
  // The lookup settles with the name, or without one.
  static void settle(net::lookup_id id, std::optional<std::string> name) {
    net::settled_lookup result;
    result.id = id;
    result.found = name.has_value();
    if (name) std::copy_n(name->c_str(), name->size() + 1, result.name.begin());
    settled.push_back(result);
  }
};

class NameLookupTest : public ServiceLoopTest {
 protected:
  void SetUp() override {
    ServiceLoopTest::SetUp();
    config.resolve_names = true;
    fake_resolver::reset();
    loop->naming.start_lookup = fake_resolver::start;
    loop->naming.next_settled = fake_resolver::next;
  }

  // A client that asks one query and gets its reply, whatever its lookup does.
  void ask_one() {
    client asker = accepted_client();
    asker.send("1,2\n");
    pass();
    EXPECT_EQ(asker.receive_all(), "1, 2 : USERID : UNIX : alice\r\n");
  }

  static std::string good(const std::string& name) { return "GOOD: success for " + name + " on ports 1, 2\r\n"; }
};

struct lookup_case {
  const char* name;
  std::optional<std::string> result;
  const char* peer_name;
};

void PrintTo(const lookup_case& row, std::ostream* out) {
  *out << row.name;
}

class LookupResultTest : public NameLookupTest, public testing::WithParamInterface<lookup_case> {};

// The reply never waits for the name; the entry is written when the name settles.
TEST_P(LookupResultTest, TheReplyGoesOutAtOnceAndTheEntryWhenTheNameSettles) {
  ask_one();
  ASSERT_EQ(fake_resolver::started, std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(entries().empty()) << "written before the name settled";

  fake_resolver::settle(0, GetParam().result);
  pass();
  EXPECT_EQ(entries(), std::vector<std::string>{good(GetParam().peer_name)});
}

// With lookups on, what an address gave is remembered for a minute, whether a
// name, no name, or no answer in time, so that one slow reverse zone costs at
// most one lookup a minute however often its clients connect.
TEST_P(LookupResultTest, EachAddressIsLookedUpAtMostOnceAMinute) {
  auto ask_and_settle = [this] {
    std::size_t before = fake_resolver::started.size();
    ask_one();
    if (fake_resolver::started.size() > before) {
      fake_resolver::settle(0, GetParam().result);
      pass();
    }
    return fake_resolver::started.size();
  };
  EXPECT_EQ(ask_and_settle(), 1u);
  clock = start_time + 30;
  EXPECT_EQ(ask_and_settle(), 1u);
  clock = start_time + name_cache_seconds - 1;
  EXPECT_EQ(ask_and_settle(), 1u);
  clock = start_time + name_cache_seconds;  // forgotten: asked again
  EXPECT_EQ(ask_and_settle(), 2u);
  clock = start_time - 10;  // the clock set back: what was stored "later" is not trusted
  EXPECT_EQ(ask_and_settle(), 3u);
  EXPECT_EQ(entries(), std::vector<std::string>(5, good(GetParam().peer_name)));
}

INSTANTIATE_TEST_SUITE_P(Results, LookupResultTest,
                         testing::Values(lookup_case{"name", "Mail.Example.ORG", "mail.example.org"},
                                         lookup_case{"no_name", std::nullopt, "127.0.0.1"},
                                         lookup_case{"hostile_name", "evil\r\nGOOD: x", "127.0.0.1"}),
                         [](const testing::TestParamInfo<lookup_case>& row) { return std::string(row.param.name); });

// Clients from one address share its lookup: those finished wait for it, one
// still connected when it settles is named by it from then on.
TEST_F(NameLookupTest, ALookupInFlightIsSharedByTheClientsFromItsAddress) {
  client first = accepted_client();
  client second = accepted_client();
  client third = accepted_client();
  EXPECT_EQ(fake_resolver::started.size(), 1u);
  second.send("3,4\n");
  pass();
  first.send("1,2\n");
  pass();
  EXPECT_TRUE(entries().empty());

  fake_resolver::settle(0, "mail.example.org");
  pass();
  third.send("5,6\n");
  pass();
  EXPECT_EQ(entries(), (std::vector<std::string>{"GOOD: success for mail.example.org on ports 3, 4\r\n",
                                                 "GOOD: success for mail.example.org on ports 1, 2\r\n",
                                                 "GOOD: success for mail.example.org on ports 5, 6\r\n"}));
  EXPECT_EQ(fake_resolver::started.size(), 1u);
}

TEST_F(NameLookupTest, WhenNoLookupCanStartTheClientIsNamedByItsAddressAtOnce) {
  fake_resolver::refuses = true;
  ask_one();
  EXPECT_EQ(entries(), std::vector<std::string>{good("127.0.0.1")});
}

// 64 entries wait at most; the 65th is written at once, by address, and the 64
// follow with the name once it settles. None is lost, none written twice.
TEST_F(NameLookupTest, AnEntryThatFindsNoRoomToWaitIsWrittenAtOnceWithTheAddress) {
  std::vector<client> clients;
  for (std::size_t i = 0; i < waiting_entry_capacity; ++i) clients.push_back(accepted_client());
  for (client& c : clients) c.send("1,2\n");
  pass();  // all 64 are read and answered in one pass
  ASSERT_EQ(loop->answered_count, static_cast<std::int64_t>(waiting_entry_capacity));
  EXPECT_TRUE(entries().empty());

  ask_one();
  EXPECT_EQ(entries(), std::vector<std::string>{good("127.0.0.1")});

  fake_resolver::settle(0, "mail.example.org");
  pass();
  std::vector<std::string> expected{good("127.0.0.1")};
  expected.insert(expected.end(), waiting_entry_capacity, good("mail.example.org"));
  EXPECT_EQ(entries(), expected);
}

TEST_F(NameLookupTest, AtAStopTheEntriesWaitingForANameAreWrittenWithTheAddress) {
  ask_one();
  EXPECT_TRUE(entries().empty());
  loop->stop();
  EXPECT_TRUE(run_service_loop(*loop));
  EXPECT_EQ(entries(), std::vector<std::string>{good("127.0.0.1")});
  EXPECT_EQ(serve_one_pass(*loop), pass_result::go_on);  // takes the wake-up the stop left
}

// A client dropped while its lookup runs is named in its timed-out entry the way
// a client that asked would be: by the name, once settled.
TEST_F(NameLookupTest, ATimedOutEntryWaitsForTheNameToo) {
  client idle = accepted_client();
  clock = start_time + idle_limit_seconds;
  pass();
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_TRUE(entries().empty());
  fake_resolver::settle(0, "mail.example.org");
  pass();
  EXPECT_EQ(entries(), std::vector<std::string>{"ERROR: mail.example.org timed out\r\n"});
}

// Only the log reads a client's name: without one, no client is named, let alone
// looked up, whatever the lookup setting says.
TEST_F(NameLookupTest, WithoutALogNoClientIsNamedOrLookedUp) {
  config.log_file.clear();
  client asker = accepted_client();
  EXPECT_STREQ(loop->table.head()->peer_name.data(), "");
  asker.send("1,2\n");
  pass();
  EXPECT_EQ(asker.receive_all(), "1, 2 : USERID : UNIX : alice\r\n");
  EXPECT_TRUE(fake_resolver::started.empty());
}

}  // namespace
