// The wait the service loop blocks in: which sockets poll finds readable, how a
// wait is cut short, and the blocking hook every wait serves.
#include "net/wait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/blocking_hook_posix.h"
#include "net/socket.h"
#include "net/startup.h"
#include "socket_support_posix.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using test_support::client;
using test_support::descriptor_limit;
using test_support::make_socket_pair;
using test_support::promptly;
using test_support::returns_within;
using test_support::socket_pair;
using test_support::write_byte;
using steady = std::chrono::steady_clock;

// Long enough that a wait which was not cut short is plainly seen to hang.
constexpr int very_long_limit_ms = 60'000;

class WaitTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(net::startup().failure, net::startup_failure::none); }

  // A wait on one socket nobody writes to.
  net::wait_status wait_on_silence(int limit_ms) {
    net::read_set set;
    set.add(silent.ours.get());
    return net::wait_readable(set, limit_ms);
  }

  socket_pair silent = make_socket_pair();
};

TEST_F(WaitTest, SilentSocketsTimeOutWithNoneReadable) {
  std::vector<socket_pair> pairs;
  net::read_set set;
  for (int i = 0; i < 3; ++i) {
    pairs.push_back(make_socket_pair());
    set.add(pairs.back().ours.get());
  }
  EXPECT_EQ(net::wait_readable(set, 50), net::wait_status::timed_out);
  for (const socket_pair& pair : pairs) EXPECT_FALSE(set.is_readable(pair.ours.get()));
}

// The sockets go in against the order of their numbers, so that a mark landing on
// the wrong entry of the set shows.
TEST_F(WaitTest, MarksExactlyTheSocketsThatBecameReadable) {
  std::vector<socket_pair> pairs;
  for (int i = 0; i < 5; ++i) pairs.push_back(make_socket_pair());
  net::read_set set;
  for (auto pair = pairs.rbegin(); pair != pairs.rend(); ++pair) set.add(pair->ours.get());
  write_byte(pairs[1].theirs);
  write_byte(pairs[4].theirs);

  ASSERT_EQ(net::wait_readable(set, 2000), net::wait_status::ready);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(set.is_readable(pairs[i].ours.get()), i == 1 || i == 4) << "pair " << i;
  }
  EXPECT_FALSE(set.is_readable(silent.ours.get())) << "a socket outside the set is never readable";

  // Marks do not outlive the wait: once the data is read, the next wait finds nothing.
  char byte = 0;
  ASSERT_EQ(::recv(pairs[1].ours.get(), &byte, 1, 0), 1);
  ASSERT_EQ(::recv(pairs[4].ours.get(), &byte, 1, 0), 1);
  EXPECT_EQ(net::wait_readable(set, 50), net::wait_status::timed_out);
  EXPECT_FALSE(set.is_readable(pairs[1].ours.get()));
}

// Whatever the client did, the wait must report its socket so that the loop reads
// it and learns of the data, the close or the reset.
TEST_F(WaitTest, AClientThatSentClosedOrResetIsReadable) {
  struct ending {
    const char* what;
    std::function<void(client&)> act;
  };
  const std::vector<ending> endings = {
      {"sent a byte", [](client& c) { c.send("x"); }},
      {"closed", [](client& c) { c.close(); }},
      {"reset", [](client& c) { c.reset(); }},
  };
  net::listen_result listening = net::open_listener(0, 20);
  ASSERT_EQ(listening.failed_step, net::listen_step::done);
  const std::uint16_t port = net::local_port(listening.listener);

  for (const ending& e : endings) {
    SCOPED_TRACE(e.what);
    client peer(port);
    ASSERT_TRUE(peer.connected());
    net::read_set listener_only;
    listener_only.add(listening.listener.get());
    ASSERT_EQ(net::wait_readable(listener_only, 2000), net::wait_status::ready);
    net::accept_result accepted = net::accept_client(listening.listener);
    ASSERT_EQ(accepted.status, net::accept_status::accepted);

    e.act(peer);
    net::read_set set;
    set.add(accepted.client.get());
    EXPECT_EQ(net::wait_readable(set, 2000), net::wait_status::ready);
    EXPECT_TRUE(set.is_readable(accepted.client.get()));
  }
}

// select(2) cannot watch a descriptor numbered 1024 or more; a busy process gets there.
TEST_F(WaitTest, DescriptorNumbersAbove1023Work) {
  constexpr int high_number = 1500;
  descriptor_limit limit;
  if (limit.soft() <= high_number + 1) {
    if (limit.hard() <= high_number + 1) GTEST_SKIP() << "the hard descriptor limit is below " << high_number + 2;
    ASSERT_TRUE(limit.set_soft(high_number + 2));
  }
  socket_pair talking = make_socket_pair();
  socket_pair quiet = make_socket_pair();
  ASSERT_EQ(dup2(talking.ours.get(), high_number), high_number);
  ASSERT_EQ(dup2(quiet.ours.get(), high_number + 1), high_number + 1);
  net::socket_handle high(high_number);
  net::socket_handle higher(high_number + 1);

  net::read_set set;
  set.add(higher.get());
  set.add(high.get());
  EXPECT_EQ(net::wait_readable(set, 50), net::wait_status::timed_out);

  write_byte(talking.theirs);
  ASSERT_EQ(net::wait_readable(set, 2000), net::wait_status::ready);
  EXPECT_TRUE(set.is_readable(high_number));
  EXPECT_FALSE(set.is_readable(high_number + 1));
}

TEST_F(WaitTest, ACancelFromAnotherThreadEndsTheWaitPromptly) {
  std::thread canceller([] {
    std::this_thread::sleep_for(100ms);
    net::cancel_blocking_call();
  });
  const steady::time_point start = steady::now();
  net::wait_status status = wait_on_silence(very_long_limit_ms);
  const steady::duration waited = steady::now() - start;
  canceller.join();

  EXPECT_EQ(status, net::wait_status::interrupted);
  EXPECT_LT(waited, promptly);
  EXPECT_EQ(wait_on_silence(50), net::wait_status::timed_out) << "the wake-up was not drained";
}

// A cancel that comes between two waits is not lost: the next wait returns at once.
// It is used up there, and the wait after that waits again.
TEST_F(WaitTest, ACancelBeforeTheWaitEndsTheNextWaitOnly) {
  net::cancel_blocking_call();

  const steady::time_point start = steady::now();
  EXPECT_EQ(wait_on_silence(very_long_limit_ms), net::wait_status::interrupted);
  EXPECT_LT(steady::now() - start, promptly);

  EXPECT_EQ(wait_on_silence(50), net::wait_status::timed_out);
}

void cancel_on_signal(int) {
  net::cancel_blocking_call();
}

// The way a stop request reaches the wait: a signal handler that cancels it. The
// signal both interrupts poll and leaves a wake-up behind; neither may leak into
// the wait after.
TEST_F(WaitTest, ASignalHandlerThatCancelsEndsTheWait) {
  struct sigaction cancelling {};
  cancelling.sa_handler = cancel_on_signal;
  sigemptyset(&cancelling.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &cancelling, &previous), 0);

  const pthread_t waiter = pthread_self();
  std::thread signaller([waiter] {
    std::this_thread::sleep_for(100ms);
    pthread_kill(waiter, SIGUSR1);
  });
  const steady::time_point start = steady::now();
  net::wait_status status = wait_on_silence(very_long_limit_ms);
  const steady::duration waited = steady::now() - start;
  signaller.join();

  EXPECT_EQ(status, net::wait_status::interrupted);
  EXPECT_LT(waited, promptly);
  EXPECT_EQ(wait_on_silence(50), net::wait_status::timed_out) << "the handler's wake-up leaked into the next wait";
  sigaction(SIGUSR1, &previous, nullptr);
}

// ---- The blocking hook -----------------------------------------------------------

// A stand-in for the desktop's bus connection: a socket of its own that every wait
// must watch and serve, by reading what arrived, without ending the wait early.
struct hook_stand_in {
  socket_pair bus = make_socket_pair();
  int limit_ms = -1;
  int times_served = 0;
  int bytes_served = 0;
};
hook_stand_in* stand_in = nullptr;

net::blocking_hook::watch watch_stand_in() {
  return {stand_in->bus.ours.get(), POLLIN, stand_in->limit_ms};
}

void serve_stand_in() {
  ++stand_in->times_served;
  char byte = 0;
  while (::recv(stand_in->bus.ours.get(), &byte, 1, MSG_DONTWAIT) == 1) ++stand_in->bytes_served;
}

class BlockingHookTest : public WaitTest {
 protected:
  void SetUp() override {
    WaitTest::SetUp();
    stand_in = &hook;
    net::set_blocking_hook({watch_stand_in, serve_stand_in});
  }
  void TearDown() override {
    net::unhook_blocking_hook();
    stand_in = nullptr;
  }

  hook_stand_in hook;
};

// Traffic for the hook is served as it comes, and the wait still lasts its whole
// limit: the idle sweep must not run early because the desktop was busy.
TEST_F(BlockingHookTest, IsServedWhileTheWaitWaitsOutItsLimit) {
  std::thread desktop([this] {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(40ms);
      write_byte(hook.bus.theirs);
    }
  });
  const steady::time_point start = steady::now();
  net::wait_status status = wait_on_silence(400);
  const steady::duration waited = steady::now() - start;
  desktop.join();

  EXPECT_EQ(status, net::wait_status::timed_out);
  EXPECT_GE(waited, 390ms) << "traffic for the hook ended the wait early";
  EXPECT_EQ(hook.bytes_served, 3);
}

TEST_F(BlockingHookTest, ASocketReadyTogetherWithTheHookIsReportedAndTheHookServed) {
  socket_pair talking = make_socket_pair();
  net::read_set set;
  set.add(silent.ours.get());
  set.add(talking.ours.get());
  write_byte(hook.bus.theirs);
  write_byte(talking.theirs);

  ASSERT_EQ(net::wait_readable(set, very_long_limit_ms), net::wait_status::ready);
  EXPECT_TRUE(set.is_readable(talking.ours.get()));
  EXPECT_FALSE(set.is_readable(silent.ours.get()));
  EXPECT_EQ(hook.bytes_served, 1);
}

// The bus has timers of its own (a call's reply limit): the hook's limit makes the
// wait serve it on time even when nothing arrives.
TEST_F(BlockingHookTest, TheHooksOwnLimitGetsItServedWithoutTraffic) {
  hook.limit_ms = 20;
  EXPECT_EQ(wait_on_silence(300), net::wait_status::timed_out);
  EXPECT_GE(hook.times_served, 5);
  EXPECT_EQ(hook.bytes_served, 0);
}

TEST_F(BlockingHookTest, ACancelStillEndsTheWaitAndUnhookingStopsTheServing) {
  net::cancel_blocking_call();
  EXPECT_EQ(wait_on_silence(very_long_limit_ms), net::wait_status::interrupted);

  net::unhook_blocking_hook();
  write_byte(hook.bus.theirs);
  EXPECT_EQ(wait_on_silence(50), net::wait_status::timed_out);
  EXPECT_EQ(hook.times_served, 0);
}

}  // namespace
