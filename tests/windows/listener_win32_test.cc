// The listening socket on Windows and what comes through it: IPv4 on an
// ephemeral port, accepts that never block, clients named by address, replies
// that never block, and why a port cannot be had.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <chrono>
#include <future>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>

#include "net/socket.h"
#include "net/wait.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using test_support::client;

constexpr auto promptly = 3s;

// Runs the call on a thread of its own; false when it has not returned in time.
// A call that blocks for good is left behind: the program ends with the test run.
template <typename Call>
bool returns_promptly(Call call) {
  auto done = std::async(std::launch::async, call);
  bool in_time = done.wait_for(promptly) == std::future_status::ready;
  if (!in_time) std::thread([finishing = std::move(done)]() mutable { finishing.wait(); }).detach();
  return in_time;
}

class ListenerTest : public testing::Test {
 protected:
  void SetUp() override {
    net::listen_result listening = net::open_listener(0, 20);
    ASSERT_EQ(listening.failed_step, net::listen_step::done);
    listener = std::move(listening.listener);
    port = net::local_port(listener);
    ASSERT_NE(port, 0);
  }

  void await_a_client() {
    net::read_set set;
    set.add(listener.get());
    ASSERT_EQ(net::wait_readable(set, 2000), net::wait_status::ready);
  }

  net::socket_handle listener;
  std::uint16_t port = 0;
};

TEST_F(ListenerTest, AcceptWithNobodyWaitingReturnsNobodyAtOnce) {
  net::accept_result accepted;
  ASSERT_TRUE(returns_promptly([&] { accepted = net::accept_client(listener); })) << "accept blocked";
  EXPECT_EQ(accepted.status, net::accept_status::nobody);
  EXPECT_FALSE(accepted.client.valid());
}

// A read the wait did not announce must not block the loop either.
TEST_F(ListenerTest, AcceptedClientsAreNamedByAddressAndNeverBlockARead) {
  client visitor(port);
  ASSERT_TRUE(visitor.connected());
  await_a_client();
  net::accept_result accepted = net::accept_client(listener);
  ASSERT_EQ(accepted.status, net::accept_status::accepted);
  EXPECT_STREQ(net::to_text(accepted.peer).data(), "127.0.0.1");

  char buffer[16];
  long received = 0;
  int error = 0;  // the thread's own: taken on the thread that read
  ASSERT_TRUE(returns_promptly([&] {
    received = net::receive(accepted.client.get(), buffer);
    error = WSAGetLastError();
  })) << "recv blocked";
  EXPECT_LT(received, 0);
  EXPECT_EQ(error, WSAEWOULDBLOCK);
}

TEST_F(ListenerTest, AClientThatResetsBeforeTheAcceptDoesNotBlockIt) {
  client visitor(port);
  ASSERT_TRUE(visitor.connected());
  await_a_client();
  visitor.reset();

  for (int attempt = 0; attempt < 2; ++attempt) {
    net::accept_result accepted;
    ASSERT_TRUE(returns_promptly([&] { accepted = net::accept_client(listener); })) << "accept blocked";
    EXPECT_NE(accepted.status, net::accept_status::failed) << net::error_text(accepted.error) << " (" << accepted.error << ")";
  }
}

// A client that never reads must not stall the reply, and with it the whole loop.
TEST_F(ListenerTest, ReplyingNeverBlocksWhenTheClientStopsReading) {
  client visitor(port);
  ASSERT_TRUE(visitor.connected());
  await_a_client();
  net::accept_result accepted = net::accept_client(listener);
  ASSERT_EQ(accepted.status, net::accept_status::accepted);

  const std::string big(1 << 20, 'x');
  EXPECT_TRUE(returns_promptly([&] {
    for (int i = 0; i < 8; ++i) net::send_text(accepted.client.get(), big);
  })) << "send_text blocked on a full socket buffer";
}

TEST(SendText, ToNoSocketMakesNoCall) {
  WSASetLastError(0);
  net::send_text(net::no_socket, "1, 2 : USERID : UNIX : alice\r\n");
  EXPECT_EQ(WSAGetLastError(), 0) << "a call was made on no socket";
}

// A port another program took for itself (SO_EXCLUSIVEADDRUSE, as servers on
// Windows do) cannot be had: the refusal names the reason, and the advice says
// how to find that program.
TEST(PortTaken, AnotherProgramsExclusivePortIsRefusedAtBindWithAdvice) {
  net::socket_handle holder(socket(AF_INET, SOCK_STREAM, 0));
  int on = 1;
  ASSERT_EQ(setsockopt(holder.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on), 0);
  sockaddr_in address = test_support::loopback_address(0);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(holder.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder.get(), 1), 0);
  int length = sizeof address;
  ASSERT_EQ(getsockname(holder.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

  net::listen_result second = net::open_listener(ntohs(address.sin_port), 20);
  EXPECT_EQ(second.failed_step, net::listen_step::bind);
  EXPECT_EQ(second.error, WSAEACCES);
  EXPECT_EQ(second.reason, net::listen_reason::permission_denied);
  EXPECT_FALSE(second.listener.valid());
  EXPECT_FALSE(net::error_text(second.error).empty());
}

int socket_option(const net::socket_handle& socket, int option) {
  int value = -1;
  int length = sizeof value;
  if (getsockopt(socket.get(), SOL_SOCKET, option, reinterpret_cast<char*>(&value), &length) != 0) return -1;
  return value;
}

// On Windows, SO_REUSEADDR would let a second copy bind the same port and share
// the queries silently; the listener holds its port for itself instead.
TEST_F(ListenerTest, HoldsItsPortForItselfWithoutReuse) {
  EXPECT_EQ(socket_option(listener, SO_EXCLUSIVEADDRUSE), 1);
  EXPECT_EQ(socket_option(listener, SO_REUSEADDR), 0);
}

// A second copy fails at bind, and the first still takes clients.
TEST_F(ListenerTest, ASecondListenerOnTheSamePortIsRefusedAndTheFirstKeepsServing) {
  net::listen_result second = net::open_listener(port, 20);
  EXPECT_EQ(second.failed_step, net::listen_step::bind);
  EXPECT_NE(second.reason, net::listen_reason::other) << net::error_text(second.error);
  EXPECT_FALSE(second.listener.valid());

  client visitor(port);
  ASSERT_TRUE(visitor.connected());
  await_a_client();
  EXPECT_EQ(net::accept_client(listener).status, net::accept_status::accepted);
}

TEST(ListenHint, NamesTheWayToFindWhoHoldsThePort) {
  struct hint_case {
    net::listen_reason reason;
    bool advises_netstat;
  };
  const hint_case cases[] = {
      {net::listen_reason::permission_denied, true},
      {net::listen_reason::address_in_use, true},
      {net::listen_reason::other, false},
  };
  for (const hint_case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reason));
    const std::string hint = net::listen_hint(c.reason, "wrenfold.exe");
    EXPECT_EQ(hint.find("netstat -ano | findstr :113") != std::string::npos, c.advises_netstat) << hint;
    EXPECT_EQ(hint.empty(), !c.advises_netstat);
    EXPECT_EQ(hint.find("setcap"), std::string::npos) << "Linux advice on Windows";
  }
}

// The system's words for an error, inside a line of ours: no line end, no full
// stop; the number, where the system has no words for it (Wine has none for
// the Winsock codes).
TEST(ErrorText, IsTheSystemsTextWithoutItsLineEndOrTheNumber) {
  EXPECT_EQ(net::error_text(ERROR_FILE_NOT_FOUND).find("error "), std::string::npos);
  EXPECT_EQ(net::error_text(0x20000123), "error 536871203");
  for (int error : std::initializer_list<int>{ERROR_FILE_NOT_FOUND, WSAEACCES, WSAEADDRINUSE, WSAVERNOTSUPPORTED}) {
    SCOPED_TRACE(error);
    const std::string text = net::error_text(error);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
  }
  EXPECT_NE(net::error_text(WSAEACCES), net::error_text(WSAEADDRINUSE));
}

TEST(HostName, IsThisMachinesName) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name), 0);
  EXPECT_EQ(net::host_name(), std::string(name).substr(0, 79));
}

}  // namespace
