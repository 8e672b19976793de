// Reverse lookups on Windows: the system's resolver on a helper thread, window
// messages served while it runs, and a lookup that hangs abandoned at its limit
// or at once on a cancel, without the helper ever touching what it left behind.
#include "net/resolver.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "address_support.h"
#include "message_window.h"
#include "net/resolver_win32.h"
#include "net/startup.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr auto promptly = 3s;

net::lookup_options limited_to(int limit_ms) {
  net::lookup_options options;
  options.limit_ms = limit_ms;
  return options;
}

net::lookup_options asking(const char* servers) {
  net::lookup_options options;
  options.servers = servers;
  return options;
}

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
  }
  void TearDown() override {
    SetEvent(stand_in.answer);  // sets free any helper still hanging
    net::win32::set_blocking_lookup(nullptr);
  }

  // Answers after the delay, from another thread.
  std::thread answer_after(std::chrono::milliseconds delay) {
    return std::thread([delay] {
      std::this_thread::sleep_for(delay);
      SetEvent(stand_in.answer);
    });
  }

  const net::ip_address address = test_support::address_of("192.0.2.7");
  net::host_name_text name{};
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
    std::thread answerer = answer_after(50ms);
    name.fill('\0');
    EXPECT_EQ(net::reverse_lookup(address, name), c.finds);
    answerer.join();
    EXPECT_STREQ(name.data(), c.finds ? "host.example" : "") << "a lookup that found nothing left a name";
  }
}

TEST_F(ReverseLookupTest, AHangingLookupIsAbandonedAtItsLimit) {
  const steady::time_point start = steady::now();
  EXPECT_FALSE(net::reverse_lookup(address, name, limited_to(300)));
  const steady::duration waited = steady::now() - start;
  EXPECT_GE(waited, 290ms);
  EXPECT_LT(waited, promptly);
  EXPECT_EQ(stand_in.calls, 1);
  EXPECT_EQ(name[0], '\0');
}

// The helper walked away from finishes later, writing only into what it owns:
// the caller's buffer and the next lookup are untouched.
TEST_F(ReverseLookupTest, ACancelAbandonsAHangingLookupAtOnceAndItsHelperFinishesHarmlessly) {
  std::thread canceller([] {
    std::this_thread::sleep_for(100ms);
    net::cancel_blocking_call();
  });
  const steady::time_point start = steady::now();
  EXPECT_FALSE(net::reverse_lookup(address, name, limited_to(60'000)));
  EXPECT_LT(steady::now() - start, promptly);
  canceller.join();

  SetEvent(stand_in.answer);
  for (int i = 0; i < 200 && stand_in.finished.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(stand_in.finished, 1) << "the abandoned helper never finished";
  EXPECT_EQ(name[0], '\0') << "the abandoned helper wrote into the caller's buffer";

  stand_in.name = "next.example";
  EXPECT_TRUE(net::reverse_lookup(address, name));
  EXPECT_STREQ(name.data(), "next.example");
  stand_in.name = "host.example";
}

// A stop shuts Windows Sockets down while an abandoned helper may still be in
// the resolver: the library must stay up under it until it is done.
TEST_F(ReverseLookupTest, AnAbandonedLookupKeepsTheNetworkUpUnderItAfterTheShutDown) {
  net::win32::set_blocking_lookup(answer_when_told_then_use_the_network);
  network_error_after_answer = -1;
  EXPECT_FALSE(net::reverse_lookup(address, name, limited_to(100)));
  net::cleanup();

  SetEvent(stand_in.answer);
  for (int i = 0; i < 200 && network_error_after_answer.load() == -1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(network_error_after_answer, 0) << "the network was shut down under the helper";
  ASSERT_EQ(net::startup().failure, net::startup_failure::none) << "for the tests that follow";
}

// While a lookup runs, the window messages flow; the main window's procedure may
// cancel from inside the hook, which ends the lookup at once.
TEST_F(ReverseLookupTest, MessagesAreServedWhileItRunsAndTheWindowProcedureMayCancelIt) {
  test_support::message_window window;
  test_support::hook_installed hook;
  std::thread desktop([&] {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(50ms);
      window.post(test_support::counted_message);
    }
    std::this_thread::sleep_for(50ms);
    window.post(test_support::cancelling_message);
  });
  const steady::time_point start = steady::now();
  EXPECT_FALSE(net::reverse_lookup(address, name, limited_to(60'000)));
  EXPECT_LT(steady::now() - start, promptly);
  desktop.join();
  EXPECT_EQ(window.counted(), 3);
}

// Windows' resolver cannot be pointed at servers of the caller's choosing.
TEST_F(ReverseLookupTest, ServersOfItsOwnFindNothingAndAskNobody) {
  EXPECT_FALSE(net::reverse_lookup(address, name, asking("127.0.0.1:53")));
  EXPECT_EQ(stand_in.calls, 0);
}

// The system's own resolver, on this machine's hosts file.
TEST(SystemReverseLookup, NamesTheLoopbackAddress) {
  net::host_name_text name{};
  ASSERT_TRUE(net::reverse_lookup(test_support::address_of("127.0.0.1"), name));
  EXPECT_GT(std::strlen(name.data()), 0u);
}

}  // namespace
