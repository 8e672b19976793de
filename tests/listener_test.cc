// The listening socket and the client sockets beneath the loop: a listener on
// both families, an accept that never blocks whatever the client or the
// descriptor table does, and replies that never block or raise SIGPIPE.
#include "net/socket.h"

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

#include "net/startup.h"
#include "net/wait.h"
#include "socket_support_posix.h"
#include "test_support.h"

namespace {

using test_support::client;
using test_support::descriptor_limit;
using test_support::make_socket_pair;
using test_support::promptly;
using test_support::returns_within;
using test_support::socket_pair;

// Whether this machine can talk IPv6 over loopback at all: some build machines
// have IPv6 switched off, and the listener then hears IPv4 alone, by design.
bool has_ipv6_loopback() {
  net::socket_handle probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  return probe.valid() && bind(probe.get(), reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) == 0;
}

class ListenerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(net::startup().failure, net::startup_failure::none);
    net::listen_result listening = net::open_listener(0, 20);
    ASSERT_EQ(listening.failed_step, net::listen_step::done);
    listener = std::move(listening.listener);
    port = net::local_port(listener);
  }

  // accept_client, or nothing when it blocked; a client connected from here then
  // sets the blocked call free.
  std::optional<net::accept_result> accept_without_blocking() {
    net::accept_result result;
    std::optional<client> rescuer;
    bool returned = returns_within(
        promptly, [&] { result = net::accept_client(listener); }, [&] { rescuer.emplace(port); });
    if (!returned) return std::nullopt;
    return result;
  }

  // Waits until the listener is readable, as the loop does before it accepts.
  void await_a_client() {
    net::read_set set;
    set.add(listener.get());
    ASSERT_EQ(net::wait_readable(set, 2000), net::wait_status::ready);
  }

  net::socket_handle listener;
  std::uint16_t port = 0;
};

TEST_F(ListenerTest, ListensOnAnEphemeralPortWithoutBlocking) {
  EXPECT_NE(port, 0);
  int flags = fcntl(listener.get(), F_GETFL);
  EXPECT_NE(flags & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(listener.get(), F_GETFD) & FD_CLOEXEC, 0);
  client visitor(port);
  EXPECT_TRUE(visitor.connected());
}

TEST_F(ListenerTest, OneListenerHearsIpv6ClientsToo) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 on this machine's loopback";
  client visitor(port, "::1");
  EXPECT_TRUE(visitor.connected());
}

TEST_F(ListenerTest, AcceptWithNobodyWaitingReturnsNobodyAtOnce) {
  std::optional<net::accept_result> accepted = accept_without_blocking();
  ASSERT_TRUE(accepted.has_value()) << "accept blocked";
  EXPECT_EQ(accepted->status, net::accept_status::nobody);
  EXPECT_FALSE(accepted->client.valid());
}

// An IPv4 client reaches the IPv6 listener as ::ffff:127.0.0.1, and must still
// be named 127.0.0.1, as on an IPv4 listener.
TEST_F(ListenerTest, AcceptedClientsAreBlockingCloseOnExecAndNamedByAddress) {
  for (const char* from : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(from);
    if (std::string_view(from) == "::1" && !has_ipv6_loopback()) continue;
    client visitor(port, from);
    ASSERT_TRUE(visitor.connected());
    std::optional<net::accept_result> accepted = accept_without_blocking();
    ASSERT_TRUE(accepted.has_value()) << "accept blocked";
    ASSERT_EQ(accepted->status, net::accept_status::accepted);

    const int sock = accepted->client.get();
    EXPECT_EQ(fcntl(sock, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(sock, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_STREQ(net::to_text(accepted->peer).data(), from);
  }
}

// The client is gone between the wait that saw it and the accept. Linux may hand
// the dead connection over or drop it; either way accept must come back.
TEST_F(ListenerTest, AClientThatResetsBeforeTheAcceptDoesNotBlockIt) {
  client visitor(port);
  ASSERT_TRUE(visitor.connected());
  await_a_client();
  visitor.reset();

  std::optional<net::accept_result> first = accept_without_blocking();
  ASSERT_TRUE(first.has_value()) << "accept blocked";
  EXPECT_NE(first->status, net::accept_status::failed);
  std::optional<net::accept_result> second = accept_without_blocking();
  ASSERT_TRUE(second.has_value()) << "accept blocked";
  EXPECT_EQ(second->status, net::accept_status::nobody);
}

// Out of descriptors the listener stays readable; "nobody" would send the loop
// straight back to accept and spin. The waiting client is not lost.
TEST_F(ListenerTest, AcceptOutOfDescriptorsFailsAndTheClientWaits) {
  client visitor(port);
  ASSERT_TRUE(visitor.connected());
  await_a_client();

  // The lowest free descriptor number as the limit leaves no number free below it,
  // even where the table has holes.
  const int lowest_free = fcntl(listener.get(), F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  net::accept_result refused;
  {
    descriptor_limit limit;
    ASSERT_TRUE(limit.set_soft(static_cast<rlim_t>(lowest_free)));
    refused = net::accept_client(listener);  // cannot block: EMFILE comes before any wait
  }
  EXPECT_EQ(refused.status, net::accept_status::failed);
  EXPECT_EQ(refused.error, EMFILE);
  EXPECT_FALSE(refused.client.valid());

  std::optional<net::accept_result> later = accept_without_blocking();
  ASSERT_TRUE(later.has_value()) << "accept blocked";
  EXPECT_EQ(later->status, net::accept_status::accepted);
}

TEST_F(ListenerTest, APortAlreadyTakenFailsAtBind) {
  net::listen_result second = net::open_listener(port, 20);
  EXPECT_EQ(second.failed_step, net::listen_step::bind);
  EXPECT_EQ(second.error, EADDRINUSE);
  EXPECT_FALSE(second.listener.valid());
}

// Counts SIGPIPEs instead of dying of the first one, so that the test can say so.
volatile sig_atomic_t broken_pipe_signals = 0;
void count_broken_pipe(int) {
  broken_pipe_signals = broken_pipe_signals + 1;
}

TEST_F(ListenerTest, ReplyingToAClientThatHasGoneRaisesNoSigpipe) {
  struct sigaction counting {};
  counting.sa_handler = count_broken_pipe;
  sigemptyset(&counting.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGPIPE, &counting, &previous), 0);
  broken_pipe_signals = 0;

  {
    client visitor(port);
    ASSERT_TRUE(visitor.connected());
    await_a_client();
    net::accept_result accepted = net::accept_client(listener);
    ASSERT_EQ(accepted.status, net::accept_status::accepted);
    visitor.reset();
    // The first send after a reset reports the reset; later ones find a broken pipe.
    for (int i = 0; i < 3; ++i) net::send_text(accepted.client.get(), "1, 2 : USERID : UNIX : alice\r\n");
  }
  {
    socket_pair pair = make_socket_pair();
    pair.theirs.close();
    net::send_text(pair.ours.get(), "1, 2 : USERID : UNIX : alice\r\n");
  }
  EXPECT_EQ(broken_pipe_signals, 0);
  sigaction(SIGPIPE, &previous, nullptr);
}

// A client that never reads must not stall the reply, and with it the whole loop.
TEST(SendText, DoesNotBlockWhenThePeerStopsReading) {
  socket_pair pair = make_socket_pair();
  const std::string big(1 << 20, 'x');
  bool returned = returns_within(
      promptly,
      [&] {
        for (int i = 0; i < 4; ++i) net::send_text(pair.ours.get(), big);
      },
      [&] { pair.theirs.close(); });
  EXPECT_TRUE(returned) << "send_text blocked on a full socket buffer";
}

TEST(SendText, ToNoSocketDoesNothing) {
  errno = 0;
  net::send_text(net::no_socket, "1, 2 : USERID : UNIX : alice\r\n");
  EXPECT_EQ(errno, 0) << "a system call was made on no socket";
}

}  // namespace
