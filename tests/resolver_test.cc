// Reverse lookups against a small DNS server of our own on loopback: the name it
// gives comes back, and a server that is silent or says "no such name" never
// holds a wait: a lookup settles by its limit, and a cancel ends the wait at once.
#include "net/resolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "address_support.h"
#include "net/blocking_hook_posix.h"
#include "net/socket.h"
#include "net/startup.h"
#include "net/wait.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// Only the parts of a DNS message this server needs: RFC 1035, section 4.
constexpr std::size_t header_size = 12;
constexpr std::uint16_t type_ptr = 12;
constexpr std::uint16_t class_in = 1;
constexpr std::uint8_t rcode_no_such_name = 3;

void append_u16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xFF);
}

std::uint16_t read_u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[at]) << 8) | static_cast<std::uint8_t>(bytes[at + 1]));
}

// A name as DNS labels. Every byte between the dots goes out as it is: that is
// how a hostile PTR record carries a CR LF.
std::string encode_name(std::string_view name) {
  std::string out;
  while (!name.empty()) {
    std::size_t dot = name.find('.');
    std::string_view label = name.substr(0, dot);
    out += static_cast<char>(label.size());
    out += label;
    name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  }
  out += '\0';
  return out;
}

struct question {
  std::string wire;  // name, type and class, as the query had them
  std::string name;  // dotted, for the test to look at
  std::uint16_t type = 0;
};

// The one question of a query, or nothing when the query is not one we can read.
std::optional<question> question_of(std::string_view query) {
  if (query.size() < header_size || read_u16(query, 4) != 1) return std::nullopt;
  question q;
  std::size_t at = header_size;
  while (at < query.size() && query[at] != '\0') {
    std::size_t length = static_cast<std::uint8_t>(query[at]);
    if (length > 63 || at + 1 + length >= query.size()) return std::nullopt;  // compressed or cut short
    if (!q.name.empty()) q.name += '.';
    q.name.append(query.substr(at + 1, length));
    at += 1 + length;
  }
  const std::size_t end = at + 1 + 4;  // the root label, then type and class
  if (end > query.size()) return std::nullopt;
  q.type = read_u16(query, at + 1);
  q.wire = std::string(query.substr(header_size, end - header_size));
  return q;
}

// A reply with the query's id and question, and either one PTR answer or "no such name".
std::string reply_to(std::string_view query, const question& q, const std::optional<std::string>& answer) {
  std::string out(query.substr(0, 2));                                      // id
  out += static_cast<char>(0x84 | (static_cast<std::uint8_t>(query[2]) & 0x01));  // response, authoritative, RD kept
  out += static_cast<char>(0x80 | (answer ? 0 : rcode_no_such_name));       // recursion available
  append_u16(out, 1);                                                       // questions
  append_u16(out, answer ? 1 : 0);                                          // answers
  append_u16(out, 0);                                                       // authority
  append_u16(out, 0);                                                       // additional
  out += q.wire;
  if (!answer) return out;

  out += "\xC0\x0C";  // the owner: a pointer to the question's name
  append_u16(out, type_ptr);
  append_u16(out, class_in);
  out += std::string("\x00\x00\x01\x2C", 4);  // TTL 300 s
  std::string target = encode_name(*answer);
  append_u16(out, static_cast<std::uint16_t>(target.size()));
  out += target;
  return out;
}

// A DNS server on 127.0.0.1, on a port of its own, served from its own thread. It
// answers PTR queries with one name, answers "no such name", or keeps silent.
class fake_dns_server {
 public:
  enum class behaviour { answer, no_such_name, silent };

  explicit fake_dns_server(behaviour how, std::string name = {}) : how_(how), name_(std::move(name)) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    stop_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
  }
  fake_dns_server(const fake_dns_server&) = delete;
  fake_dns_server& operator=(const fake_dns_server&) = delete;
  ~fake_dns_server() {
    std::uint64_t one = 1;
    EXPECT_EQ(write(stop_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    thread_.join();
    close(stop_);
    close(socket_);
  }

  // The form lookup_options.servers takes.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int queries() const { return queries_; }
  std::string last_question() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_question_;
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{socket_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
      char buffer[512];
      sockaddr_in from{};
      socklen_t from_length = sizeof from;
      ssize_t got = recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
      if (got <= 0) continue;
      std::string_view query(buffer, static_cast<std::size_t>(got));
      std::optional<question> q = question_of(query);
      if (!q || q->type != type_ptr) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        last_question_ = q->name;
      }
      ++queries_;
      if (how_ == behaviour::silent) continue;
      std::string reply = reply_to(query, *q, how_ == behaviour::answer ? std::optional(name_) : std::nullopt);
      sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
    }
  }

  const behaviour how_;
  const std::string name_;
  int socket_ = -1;
  int stop_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> queries_{0};
  mutable std::mutex mutex_;
  std::string last_question_;
  std::thread thread_;
};

// From the documentation range: no hosts file names it.
const net::ip_address documentation_address = test_support::address_of("192.0.2.7");

// The resolver asking only the test's server, with the test's limit.
void restart_resolver(const net::lookup_options& options) {
  net::stop_resolver();
  ASSERT_TRUE(net::start_resolver(options));
}

// Waits, as the service loop does, until the lookup has settled; its result.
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

// One lookup from start to settling; the name it found, or nothing.
std::optional<std::string> look_up(const net::ip_address& address, const net::lookup_options& options) {
  restart_resolver(options);
  std::optional<net::lookup_id> id = net::start_reverse_lookup(address);
  if (!id) {
    ADD_FAILURE() << "the lookup did not start";
    return std::nullopt;
  }
  std::optional<net::settled_lookup> settled = wait_until_settled(std::chrono::milliseconds(options.limit_ms) + 5s);
  if (!settled) {
    ADD_FAILURE() << "the lookup never settled";
    return std::nullopt;
  }
  EXPECT_EQ(settled->id, *id);
  if (!settled->found) return std::nullopt;
  return std::string(settled->name.data());
}

class ResolverTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(net::startup().failure, net::startup_failure::none); }
  // The next test, and whatever else shares this process, finds the system's resolver again.
  void TearDown() override { restart_resolver({}); }

  static net::lookup_options asking(const fake_dns_server& server, int limit_ms) {
    net::lookup_options options;
    options.servers = server.address();
    options.limit_ms = limit_ms;
    return options;
  }
};

// The question names the address in its family's reverse tree; a client that
// reached a dual-stack listener over IPv4 is asked for under in-addr.arpa.
TEST_F(ResolverTest, GivesTheNameTheServerHasForTheAddress) {
  struct example {
    const char* address;
    const char* question;
  };
  const example examples[] = {
      {"192.0.2.7", "7.2.0.192.in-addr.arpa"},
      {"::ffff:192.0.2.7", "7.2.0.192.in-addr.arpa"},
      {"2001:db8::7", "7.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa"},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(e.address);
    fake_dns_server server(fake_dns_server::behaviour::answer, "mail.example.org");
    EXPECT_EQ(look_up(test_support::address_of(e.address), asking(server, 5000)), "mail.example.org");
    EXPECT_EQ(server.last_question(), e.question);
  }
}

TEST_F(ResolverTest, ASilentServerGivesNoNameByTheLimit) {
  fake_dns_server server(fake_dns_server::behaviour::silent);
  const steady::time_point start = steady::now();
  std::optional<std::string> name = look_up(documentation_address, asking(server, 500));
  const steady::duration took = steady::now() - start;

  EXPECT_EQ(name, std::nullopt);
  EXPECT_GE(server.queries(), 1) << "the server was never asked";
  EXPECT_LT(took, 3s) << "the 500 ms limit was not kept";
}

TEST_F(ResolverTest, NoSuchNameGivesNoNameWithoutWaitingForTheLimit) {
  fake_dns_server server(fake_dns_server::behaviour::no_such_name);
  const steady::time_point start = steady::now();
  std::optional<std::string> name = look_up(documentation_address, asking(server, 60'000));
  const steady::duration took = steady::now() - start;

  EXPECT_EQ(name, std::nullopt);
  EXPECT_GE(server.queries(), 1);
  EXPECT_LT(took, 3s);
}

// A lookup never holds a wait: a stop's wake-up ends the wait in progress at
// once while the lookup goes on, and it still settles by its limit.
TEST_F(ResolverTest, ACancelEndsTheWaitWhileALookupRunsOn) {
  fake_dns_server silent(fake_dns_server::behaviour::silent);
  restart_resolver(asking(silent, 1500));
  ASSERT_TRUE(net::start_reverse_lookup(documentation_address));
  std::thread canceller([] {
    std::this_thread::sleep_for(200ms);
    net::cancel_blocking_call();
  });
  net::read_set nothing;
  const steady::time_point start = steady::now();
  EXPECT_EQ(net::wait_readable(nothing, 60'000), net::wait_status::interrupted);
  EXPECT_LT(steady::now() - start, 1s);
  canceller.join();

  std::optional<net::settled_lookup> settled = wait_until_settled(5s);
  ASSERT_TRUE(settled);
  EXPECT_FALSE(settled->found);
  EXPECT_GE(steady::now() - start, 1400ms) << "settled before its limit, without an answer";
}

// The wait the lookup's answer comes in ends as soon as the lookup has settled,
// and not at the wait's own limit: its entry is written at once.
TEST_F(ResolverTest, ASettlingLookupEndsTheWaitInProgress) {
  fake_dns_server server(fake_dns_server::behaviour::answer, "mail.example.org");
  restart_resolver(asking(server, 5000));
  ASSERT_TRUE(net::start_reverse_lookup(documentation_address));
  net::read_set nothing;
  const steady::time_point start = steady::now();
  EXPECT_EQ(net::wait_readable(nothing, 10'000), net::wait_status::interrupted);
  EXPECT_LT(steady::now() - start, 3s);
  net::settled_lookup settled;
  ASSERT_TRUE(net::next_settled_lookup(settled));
  EXPECT_TRUE(settled.found);
  EXPECT_STREQ(settled.name.data(), "mail.example.org");
  EXPECT_FALSE(net::next_settled_lookup(settled)) << "reported twice";
}

// At most 64 lookups run at once; each settles by its limit whatever the server
// does, and is reported once.
TEST_F(ResolverTest, SixtyFourLookupsRunAtOnceAndTheNextIsRefused) {
  fake_dns_server silent(fake_dns_server::behaviour::silent);
  restart_resolver(asking(silent, 300));
  std::vector<net::lookup_id> ids;
  for (std::size_t i = 0; i < net::lookup_capacity; ++i) {
    std::optional<net::lookup_id> id = net::start_reverse_lookup(documentation_address);
    ASSERT_TRUE(id) << "lookup " << i;
    ids.push_back(*id);
  }
  EXPECT_FALSE(net::start_reverse_lookup(documentation_address)) << "a 65th lookup started";

  std::vector<net::lookup_id> reported;
  while (reported.size() < ids.size()) {
    std::optional<net::settled_lookup> settled = wait_until_settled(3s);
    ASSERT_TRUE(settled) << reported.size() << " settled by the limit";
    EXPECT_FALSE(settled->found);
    reported.push_back(settled->id);
  }
  std::sort(ids.begin(), ids.end());
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, ids);
}

// The desktop's bus is served during a lookup too, as during every wait: a stand-in
// hook's socket gets its bytes read while the lookup waits for a silent server.
int hook_descriptor = -1;
int hook_bytes_served = 0;

net::blocking_hook::watch watch_hook_descriptor() {
  return {hook_descriptor, POLLIN, -1};
}

void serve_hook_descriptor() {
  char byte = 0;
  while (::recv(hook_descriptor, &byte, 1, MSG_DONTWAIT) == 1) ++hook_bytes_served;
}

TEST_F(ResolverTest, TheBlockingHookIsServedWhileALookupWaits) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  net::socket_handle ours(ends[0]);
  net::socket_handle theirs(ends[1]);
  hook_descriptor = ours.get();
  net::set_blocking_hook({watch_hook_descriptor, serve_hook_descriptor});

  fake_dns_server silent(fake_dns_server::behaviour::silent);
  std::thread desktop([&theirs] {
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(::send(theirs.get(), "xy", 2, MSG_NOSIGNAL), 2);
  });
  std::optional<std::string> name = look_up(documentation_address, asking(silent, 500));
  desktop.join();
  net::unhook_blocking_hook();

  EXPECT_EQ(name, std::nullopt) << "bus traffic must not end the lookup as if answered";
  EXPECT_EQ(hook_bytes_served, 2);
}

// Whoever owns an address writes its PTR record. c-ares (1.18) refuses a name
// holding any byte but letters, digits, '-', '.', '_' and '/'; the '/' comes back,
// and the service's own filter turns such a name into the client's address. What
// matters most here: no CR or LF ever comes back, or it would forge log lines.
TEST_F(ResolverTest, NamesThatAreNotHostNames) {
  struct record {
    const char* what;
    std::string ptr;
    std::optional<std::string> returned;
  };
  const record records[] = {
      {"CR LF", "mail\r\nGOOD: success for forged.example", std::nullopt},
      {"LF alone", "mail\nforged.example", std::nullopt},
      {"CR alone", "mail\rforged.example", std::nullopt},
      {"space", "mail forged.example", std::nullopt},
      {"NUL", std::string("mail\0forged.example", 19), std::nullopt},
      {"non-ASCII", "caf\xC3\xA9.example", std::nullopt},
      {"star", "a*b.example", std::nullopt},
      {"slash", "a/b.example", "a/b.example"},
      {"underscore", "_mail.example", "_mail.example"},
  };
  for (const record& r : records) {
    SCOPED_TRACE(r.what);
    fake_dns_server server(fake_dns_server::behaviour::answer, r.ptr);
    std::optional<std::string> name = look_up(documentation_address, asking(server, 5000));
    ASSERT_GE(server.queries(), 1);
    if (name) {
      EXPECT_EQ(name->find_first_of("\r\n"), std::string::npos) << "returned unfiltered";
    }
    EXPECT_EQ(name, r.returned);
  }
}

}  // namespace
