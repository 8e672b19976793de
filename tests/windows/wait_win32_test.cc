// The wait of the Windows network layer: which sockets select finds readable,
// found again however the network events came, window messages served through
// the blocking hook while it waits, and a cancel from the window procedure or
// from another thread.
#include "net/wait.h"

#include <gtest/gtest.h>
#include <winsock2.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "message_window.h"
#include "net/socket.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;
using test_support::client;

// Long enough that a wait which was not cut short is plainly seen to hang.
constexpr int very_long_limit_ms = 60'000;
// How soon a cut-short wait has to come back.
constexpr auto promptly = 3s;

// Both ends of a loopback connection, each owned.
struct socket_pair {
  socket_pair() {
    test_support::raw_socket_pair ends = test_support::make_raw_socket_pair();
    ours = net::socket_handle(ends.ours);
    theirs = net::socket_handle(ends.theirs);
  }
  net::socket_handle ours;
  net::socket_handle theirs;
};

void write_byte(const net::socket_handle& sock) {
  ASSERT_EQ(::send(sock.get(), "x", 1, 0), 1);
}

class WaitTest : public testing::Test {
 protected:
  // A wait on one socket nobody writes to, and how long it took.
  net::wait_status wait_on_silence(int limit_ms, steady::duration* waited = nullptr) {
    net::read_set set;
    set.add(silent.ours.get());
    const steady::time_point start = steady::now();
    net::wait_status status = net::wait_readable(set, limit_ms);
    if (waited != nullptr) *waited = steady::now() - start;
    return status;
  }

  socket_pair silent;
};

TEST_F(WaitTest, SilentSocketsTimeOutAfterTheLimitWithNoneReadable) {
  std::vector<socket_pair> pairs(3);
  net::read_set set;
  for (const socket_pair& pair : pairs) set.add(pair.ours.get());
  const steady::time_point start = steady::now();
  EXPECT_EQ(net::wait_readable(set, 200), net::wait_status::timed_out);
  EXPECT_GE(steady::now() - start, 190ms);
  for (const socket_pair& pair : pairs) EXPECT_FALSE(set.is_readable(pair.ours.get()));
}

// The sockets go in against the order they were made, so that a mark landing on
// the wrong entry of the set shows.
TEST_F(WaitTest, MarksExactlyTheSocketsThatBecameReadable) {
  std::vector<socket_pair> pairs(5);
  net::read_set set;
  for (auto pair = pairs.rbegin(); pair != pairs.rend(); ++pair) set.add(pair->ours.get());
  write_byte(pairs[1].theirs);
  write_byte(pairs[4].theirs);

  ASSERT_EQ(net::wait_readable(set, 2000), net::wait_status::ready);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(set.is_readable(pairs[i].ours.get()), i == 1 || i == 4) << "pair " << i;
  }
  // Marks do not outlive the wait: once the data is read, the next wait finds nothing.
  char byte = 0;
  ASSERT_EQ(::recv(pairs[1].ours.get(), &byte, 1, 0), 1);
  ASSERT_EQ(::recv(pairs[4].ours.get(), &byte, 1, 0), 1);
  EXPECT_EQ(net::wait_readable(set, 50), net::wait_status::timed_out);
  EXPECT_FALSE(set.is_readable(pairs[1].ours.get()));
}

// A wait on the sockets of the set that must end at once with `expected` readable.
void expect_ready_at_once(net::read_set& set, net::socket_id expected) {
  const steady::time_point start = steady::now();
  ASSERT_EQ(net::wait_readable(set, very_long_limit_ms), net::wait_status::ready);
  EXPECT_LT(steady::now() - start, promptly);
  EXPECT_TRUE(set.is_readable(expected));
}

// The network events say only that something happened, and only once: FD_READ
// comes again after a recv, not before. Data that is there must be seen at once
// whatever became of its event.
TEST_F(WaitTest, DataAlreadyThereIsFoundAtOnceWhateverBecameOfItsEvent) {
  struct history {
    const char* what;
    std::function<void(socket_pair&)> act;
  };
  const std::vector<history> histories = {
      {"it came before any wait", [](socket_pair& pair) { write_byte(pair.theirs); }},
      {"a wait saw it and nobody read it",
       [](socket_pair& pair) {
         write_byte(pair.theirs);
         net::read_set set;
         set.add(pair.ours.get());
         ASSERT_EQ(net::wait_readable(set, 2000), net::wait_status::ready);
       }},
      {"one byte of two was read",
       [](socket_pair& pair) {
         ASSERT_EQ(::send(pair.theirs.get(), "xy", 2, 0), 2);
         net::read_set set;
         set.add(pair.ours.get());
         ASSERT_EQ(net::wait_readable(set, 2000), net::wait_status::ready);
         char byte = 0;
         ASSERT_EQ(::recv(pair.ours.get(), &byte, 1, 0), 1);
       }},
  };
  for (const history& h : histories) {
    SCOPED_TRACE(h.what);
    socket_pair pair;
    h.act(pair);
    net::read_set set;
    set.add(silent.ours.get());
    set.add(pair.ours.get());
    expect_ready_at_once(set, pair.ours.get());
    EXPECT_FALSE(set.is_readable(silent.ours.get()));
  }
}

// The loop accepts a client in one pass and reads it from the next; its request
// may have come with the connection, before the accept.
TEST_F(WaitTest, AClientWhoseRequestCameWithItsConnectionIsReadableAtOnceAfterTheAccept) {
  net::listen_result listening = net::open_listener(0, 20);
  ASSERT_EQ(listening.failed_step, net::listen_step::done);
  client asker(net::local_port(listening.listener));
  ASSERT_TRUE(asker.connected());
  asker.send("1,2\r\n");

  net::read_set listener_only;
  listener_only.add(listening.listener.get());
  expect_ready_at_once(listener_only, listening.listener.get());
  net::accept_result accepted = net::accept_client(listening.listener);
  ASSERT_EQ(accepted.status, net::accept_status::accepted);

  net::read_set next_pass;
  next_pass.add(accepted.client.get());
  next_pass.add(listening.listener.get());
  expect_ready_at_once(next_pass, accepted.client.get());
  EXPECT_FALSE(next_pass.is_readable(listening.listener.get()));
}

TEST_F(WaitTest, DataThatComesDuringTheWaitEndsIt) {
  socket_pair talking;
  std::thread sender([&] {
    std::this_thread::sleep_for(100ms);
    write_byte(talking.theirs);
  });
  net::read_set set;
  set.add(silent.ours.get());
  set.add(talking.ours.get());
  expect_ready_at_once(set, talking.ours.get());
  sender.join();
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
    expect_ready_at_once(set, accepted.client.get());
  }
}

// With 64 clients the listener sits out, and the set may hold nothing at all.
TEST_F(WaitTest, AnEmptySetWaitsOutItsLimit) {
  net::read_set empty;
  const steady::time_point start = steady::now();
  EXPECT_EQ(net::wait_readable(empty, 200), net::wait_status::timed_out);
  EXPECT_GE(steady::now() - start, 190ms);
}

TEST_F(WaitTest, ACancelFromAnotherThreadEndsTheWaitAtOnce) {
  std::thread canceller([] {
    std::this_thread::sleep_for(100ms);
    net::cancel_blocking_call();
  });
  steady::duration waited{};
  EXPECT_EQ(wait_on_silence(very_long_limit_ms, &waited), net::wait_status::interrupted);
  canceller.join();
  EXPECT_LT(waited, promptly);
  EXPECT_EQ(wait_on_silence(50), net::wait_status::timed_out) << "the wake-up was not used up";
}

// A cancel that comes between two waits is not lost: the next wait returns at once.
// It is used up there, and the wait after that waits again.
TEST_F(WaitTest, ACancelBeforeTheWaitEndsTheNextWaitOnly) {
  net::cancel_blocking_call();
  steady::duration waited{};
  EXPECT_EQ(wait_on_silence(very_long_limit_ms, &waited), net::wait_status::interrupted);
  EXPECT_LT(waited, promptly);
  EXPECT_EQ(wait_on_silence(50), net::wait_status::timed_out);
}

// A socket that is no longer open cannot be waited on; the loop rests before its
// next pass, and the rest still ends on a cancel and still serves messages.
TEST_F(WaitTest, AWaitOnAClosedSocketFailsAndTheRestAfterItEndsOnACancel) {
  socket_pair gone;
  net::read_set set;
  set.add(gone.ours.get());
  gone.ours.close();
  EXPECT_EQ(net::wait_readable(set, very_long_limit_ms), net::wait_status::failed);

  test_support::message_window window;
  test_support::hook_installed hook;
  window.post(test_support::counted_message);
  window.post(test_support::cancelling_message);
  const steady::time_point start = steady::now();
  net::rest_after_failure();
  EXPECT_LT(steady::now() - start, 200ms) << "the cancel did not cut the rest short";
  EXPECT_EQ(window.counted(), 1);
  EXPECT_EQ(wait_on_silence(very_long_limit_ms), net::wait_status::interrupted)
      << "the cancel that ended the rest must still end the next wait";
}

// ---- Window messages through the blocking hook -------------------------------------

class BlockingHookTest : public WaitTest {
 protected:
  test_support::message_window window;
  test_support::hook_installed hook;
};

// Messages are served as they come, and the wait still lasts its whole limit: the
// idle sweep must not run early because the desktop was busy.
TEST_F(BlockingHookTest, MessagesAreServedWhileTheWaitWaitsOutItsLimit) {
  ASSERT_NE(window.handle(), nullptr);
  std::thread desktop([this] {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(60ms);
      window.post(test_support::counted_message);
    }
  });
  steady::duration waited{};
  net::wait_status status = wait_on_silence(500, &waited);
  desktop.join();

  EXPECT_EQ(status, net::wait_status::timed_out);
  EXPECT_GE(waited, 490ms) << "a message ended the wait early";
  EXPECT_EQ(window.counted(), 3);
}

// The main window's procedure cancels from inside the hook, on the service's own thread.
TEST_F(BlockingHookTest, ACancelFromTheWindowProcedureEndsTheWaitAtOnce) {
  std::thread desktop([this] {
    std::this_thread::sleep_for(100ms);
    window.post(test_support::cancelling_message);
  });
  steady::duration waited{};
  EXPECT_EQ(wait_on_silence(very_long_limit_ms, &waited), net::wait_status::interrupted);
  desktop.join();
  EXPECT_LT(waited, promptly);
}

// Under steady traffic every wait finds a socket ready at once; messages waiting
// then must still be served, or a close request would never get in.
TEST_F(BlockingHookTest, MessagesWaitingAreServedEvenWhenASocketIsReadyAtOnce) {
  socket_pair talking;
  write_byte(talking.theirs);
  window.post(test_support::counted_message);
  window.post(test_support::counted_message);
  net::read_set set;
  set.add(talking.ours.get());

  ASSERT_EQ(net::wait_readable(set, very_long_limit_ms), net::wait_status::ready);
  EXPECT_TRUE(set.is_readable(talking.ours.get()));
  EXPECT_EQ(window.counted(), 2);
}

// A window that keeps its queue full must neither hold the wait past its limit
// nor keep it from ever looking at its sockets.
TEST_F(BlockingHookTest, AQueueThatIsNeverEmptyHoldsNoWaitPastItsLimit) {
  window.post(test_support::reposting_message);
  steady::duration waited{};
  EXPECT_EQ(wait_on_silence(200, &waited), net::wait_status::timed_out);
  EXPECT_LT(waited, promptly);
  EXPECT_GT(window.counted(), 1);

  socket_pair talking;
  write_byte(talking.theirs);
  net::read_set set;
  set.add(talking.ours.get());
  EXPECT_EQ(net::wait_readable(set, very_long_limit_ms), net::wait_status::ready);
}

TEST_F(BlockingHookTest, WithoutTheHookMessagesStayQueuedAndTheWaitStillTimesOut) {
  net::unhook_blocking_hook();
  window.post(test_support::counted_message);
  steady::duration waited{};
  EXPECT_EQ(wait_on_silence(200, &waited), net::wait_status::timed_out);
  EXPECT_GE(waited, 190ms);
  EXPECT_EQ(window.counted(), 0);
  MSG waiting;
  EXPECT_TRUE(PeekMessageA(&waiting, window.handle(), 0, 0, PM_NOREMOVE)) << "the message was taken off the queue";
}

}  // namespace
