// Reverse lookups on Windows: the system's resolver on a helper thread whose
// answer wakes the service's wait, window messages served meanwhile, and a lookup
// that hangs settled at its limit, without the helper ever touching what it left
// behind.
#include "net/resolver.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "address_support.h"
#include "message_window.h"
#include "net/resolver_win32.h"
#include "net/startup.h"
#include "net/wait.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr auto promptly = 3s;

// A stand-in for a resolver that answers when the test says so. Its state lives
// for the whole program: a helper that was walked away from may still run.
struct stand_in_resolver {
  HANDLE answer = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // manual reset: every waiting helper goes
  std::atomic<int> calls{0};
  std::atomic<int> finished{0};
  const char* name = "host.example";
  bool finds = true;
};
stand_in_resolver stand_in;

bool answer_when_told(const net::ip_address& /*address*/, net::host_name_text& name) {
  ++stand_in.calls;
  WaitForSingleObject(stand_in.answer, INFINITE);
  std::memset(name.data(), 'z', name.size());  // scribbles all over the buffer it was given
  name.back() = '\0';
  if (stand_in.finds) std::memcpy(name.data(), stand_in.name, std::strlen(stand_in.name) + 1);
  ++stand_in.finished;
  return stand_in.finds;
}

// Waits, as the service loop does, until a lookup has settled; its result.
std::optional<net::settled_lookup> wait_until_settled(steady::duration limit) {
  net::read_set nothing;
  const steady::time_point until = steady::now() + limit;
  net::settled_lookup settled;
  while (!net::next_settled_lookup(settled)) {
    if (steady::now() >= until) return std::nullopt;
    net::wait_readable(nothing, 100);
  }
  return settled;
}

// Once every helper has returned, takes the wake-up a helper may have sent after
// its result was taken, so that it cannot end the next test's first wait.
void let_helpers_finish() {
  for (int i = 0; i < 500 && net::win32::helpers_still_running() > 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(net::win32::helpers_still_running(), 0) << "a helper never returned";
  net::read_set nothing;
  net::wait_readable(nothing, 0);
}

void restart_resolver(int limit_ms, const char* servers = "") {
  net::stop_resolver();
  net::lookup_options options;
  options.limit_ms = limit_ms;
  options.servers = servers;
  ASSERT_TRUE(net::start_resolver(options));
}

// What a Windows Sockets call made after the answer saw: 0, or its error.
std::atomic<int> network_error_after_answer{-1};

bool answer_when_told_then_use_the_network(const net::ip_address& address, net::host_name_text& name) {
  bool found = answer_when_told(address, name);
  SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
  network_error_after_answer = probe == INVALID_SOCKET ? WSAGetLastError() : 0;
  if (probe != INVALID_SOCKET) closesocket(probe);
  return found;
}

class ReverseLookupTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetEvent(stand_in.answer);
    stand_in.calls = 0;
    stand_in.finished = 0;
    stand_in.finds = true;
    net::win32::set_blocking_lookup(answer_when_told);
    restart_resolver(5000);
  }
  void TearDown() override {
    SetEvent(stand_in.answer);  // sets free any helper still hanging
    // Every helper finishes, and every lookup is taken, before the next test.
    let_helpers_finish();
    while (wait_until_settled(200ms)) {
    }
    let_helpers_finish();
    net::win32::set_blocking_lookup(nullptr);
    restart_resolver(5000);
  }

  // Answers after the delay, from another thread.
  std::thread answer_after(std::chrono::milliseconds delay) {
    return std::thread([delay] {
      std::this_thread::sleep_for(delay);
      SetEvent(stand_in.answer);
    });
  }

  const net::ip_address address = test_support::address_of("192.0.2.7");
};

TEST_F(ReverseLookupTest, GivesTheNameTheResolverFound) {
  struct answer_case {
    const char* what;
    bool finds;
  };
  for (const answer_case& c : {answer_case{"a name", true}, answer_case{"no name", false}}) {
    SCOPED_TRACE(c.what);
    ResetEvent(stand_in.answer);
    stand_in.finds = c.finds;
    std::optional<net::lookup_id> id = net::start_reverse_lookup(address);
    ASSERT_TRUE(id);
    std::thread answerer = answer_after(50ms);
    std::optional<net::settled_lookup> settled = wait_until_settled(promptly);
    answerer.join();
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->id, *id);
    EXPECT_EQ(settled->found, c.finds);
    if (c.finds) {
      EXPECT_STREQ(settled->name.data(), "host.example");
    }
  }
}

// The helper's answer ends the wait in progress at once: the service thread never
// waits for the helper, and the helper never waits for the service thread.
TEST_F(ReverseLookupTest, TheAnswerEndsTheWaitInProgress) {
  ASSERT_TRUE(net::start_reverse_lookup(address));
  std::thread answerer = answer_after(100ms);
  net::read_set nothing;
  const steady::time_point start = steady::now();
  EXPECT_EQ(net::wait_readable(nothing, 60'000), net::wait_status::interrupted);
  EXPECT_LT(steady::now() - start, promptly);
  answerer.join();
  ASSERT_TRUE(wait_until_settled(promptly));
}

// A lookup that hangs settles without a name at its limit; the wait in progress
// ends then. Its helper finishes later, writing only into its own slot, and the
// slot serves the next lookup once it has.
TEST_F(ReverseLookupTest, AHangingLookupSettlesAtItsLimitAndItsHelperFinishesHarmlessly) {
  restart_resolver(300);
  ASSERT_TRUE(net::start_reverse_lookup(address));
  net::read_set nothing;
  const steady::time_point start = steady::now();
  EXPECT_EQ(net::wait_readable(nothing, 60'000), net::wait_status::interrupted);
  const steady::duration waited = steady::now() - start;
  EXPECT_GE(waited, 290ms);
  EXPECT_LT(waited, promptly);
  net::settled_lookup settled;
  ASSERT_TRUE(net::next_settled_lookup(settled));
  EXPECT_FALSE(settled.found);
  EXPECT_FALSE(net::next_settled_lookup(settled)) << "reported twice";

  SetEvent(stand_in.answer);
  for (int i = 0; i < 200 && stand_in.finished.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(stand_in.finished, 1) << "the abandoned helper never finished";
  EXPECT_FALSE(net::next_settled_lookup(settled)) << "the abandoned helper's answer was reported";

  stand_in.name = "next.example";
  restart_resolver(5000);
  ASSERT_TRUE(net::start_reverse_lookup(address));
  std::optional<net::settled_lookup> next = wait_until_settled(promptly);
  stand_in.name = "host.example";
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->found);
  EXPECT_STREQ(next->name.data(), "next.example");
}

// A stop shuts Windows Sockets down while an abandoned helper may still be in
// the resolver: the library must stay up under it until it is done.
TEST_F(ReverseLookupTest, AnAbandonedLookupKeepsTheNetworkUpUnderItAfterTheShutDown) {
  net::win32::set_blocking_lookup(answer_when_told_then_use_the_network);
  network_error_after_answer = -1;
  ASSERT_TRUE(net::start_reverse_lookup(address));
  net::cleanup();

  SetEvent(stand_in.answer);
  for (int i = 0; i < 200 && network_error_after_answer.load() == -1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(network_error_after_answer, 0) << "the network was shut down under the helper";
  ASSERT_EQ(net::startup().failure, net::startup_failure::none) << "for the tests that follow";
}

TEST_F(ReverseLookupTest, SixtyFourRunAtOnceAndTheNextIsRefused) {
  for (std::size_t i = 0; i < net::lookup_capacity; ++i) ASSERT_TRUE(net::start_reverse_lookup(address)) << i;
  EXPECT_FALSE(net::start_reverse_lookup(address));
  SetEvent(stand_in.answer);
  for (std::size_t i = 0; i < net::lookup_capacity; ++i) ASSERT_TRUE(wait_until_settled(promptly)) << i;
}

// While a lookup runs, the window messages flow, and the main window's procedure
// may cancel the wait from inside the hook.
TEST_F(ReverseLookupTest, MessagesAreServedWhileItRunsAndTheWindowProcedureMayCancelTheWait) {
  test_support::message_window window;
  test_support::hook_installed hook;
  ASSERT_TRUE(net::start_reverse_lookup(address));
  std::thread desktop([&] {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(50ms);
      window.post(test_support::counted_message);
    }
    std::this_thread::sleep_for(50ms);
    window.post(test_support::cancelling_message);
  });
  net::read_set nothing;
  const steady::time_point start = steady::now();
  EXPECT_EQ(net::wait_readable(nothing, 60'000), net::wait_status::interrupted);
  EXPECT_LT(steady::now() - start, promptly);
  desktop.join();
  EXPECT_EQ(window.counted(), 3);
}

// Windows' resolver cannot be pointed at servers of the caller's choosing.
TEST_F(ReverseLookupTest, ServersOfItsOwnFindNothingAndAskNobody) {
  restart_resolver(5000, "127.0.0.1:53");
  EXPECT_FALSE(net::start_reverse_lookup(address));
  EXPECT_EQ(stand_in.calls, 0);
}

// The system's own resolver, on this machine's hosts file.
TEST(SystemReverseLookup, NamesTheLoopbackAddress) {
  ASSERT_TRUE(net::start_reverse_lookup(test_support::address_of("127.0.0.1")));
  std::optional<net::settled_lookup> settled = wait_until_settled(10s);
  ASSERT_TRUE(settled);
  EXPECT_TRUE(settled->found);
  EXPECT_GT(std::strlen(settled->name.data()), 0u);
  let_helpers_finish();
}

}  // namespace
