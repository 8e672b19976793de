// The built program naming its clients in the log by reverse lookups, end to end,
// against a private resolver configuration whose only name server never answers.
// Whatever the lookups do, every client's reply goes out at once; each entry names
// its client once its name has settled: the name, or the address when no answer
// comes within 5 s, or at a stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "test_support.h"

namespace {

using e2e::server_process;
using test_support::client;
using test_support::scratch_file;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// Well under the 5 s a lookup may take, which is about what an IRC server waits
// for an answer; with room for a busy machine.
constexpr auto prompt = 2s;

// The entries of the log that name a client (all but the start-up entry).
std::vector<std::string> client_entries(const scratch_file& log) {
  std::vector<std::string> entries = test_support::log_texts(log.path());
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const std::string& text) { return text.rfind("Plovik", 0) == 0; }),
                entries.end());
  return entries;
}

// Waits, at most for limit, until the log holds `count` client entries.
std::vector<std::string> await_client_entries(const scratch_file& log, std::size_t count, steady::duration limit) {
  const steady::time_point until = steady::now() + limit;
  std::vector<std::string> entries = client_entries(log);
  while (entries.size() < count && steady::now() < until) {
    std::this_thread::sleep_for(50ms);
    entries = client_entries(log);
  }
  return entries;
}

std::string good(const std::string& name, const std::string& ports = "1, 2") {
  return "GOOD: success for " + name + " on ports " + ports + "\r\n";
}

// A server with a log, whose lookups go to a name server that takes every query
// and never answers.
class E2eLookup : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(resolver.failure(), "");
    ASSERT_EQ(name_server.failure(), "");
    ASSERT_TRUE(server.wait_until_listening()) << server.report();  // 127.0.0.1 is in the hosts file
  }

  // One query from the source address; its reply, which must come promptly.
  std::string ask_from(const char* source, const std::string& request = "1,2\r\n") {
    const steady::time_point start = steady::now();
    client asker(e2e::ident_port, "127.0.0.1", source);
    EXPECT_TRUE(asker.connected()) << source;
    asker.send(request);
    std::string reply = asker.receive_all(10'000);
    EXPECT_LT(steady::now() - start, prompt) << "the reply to " << source << " waited";
    return reply;
  }

  e2e::resolver_asking_loopback resolver;
  e2e::silent_name_server name_server;
  scratch_file log;
  server_process server{{"--userid", "alice", "--logfile", log.path()}};
};

TEST_F(E2eLookup, ASecondClientIsAnsweredAtOnceWhileTheFirstOnesLookupHangs) {
  client first(e2e::ident_port, "127.0.0.1", "127.0.0.9");  // in no hosts file
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(name_server.wait_for_query(5s)) << "no reverse lookup reached the name server";

  EXPECT_EQ(ask_from("127.0.0.10", "3,4\r\n"), "3, 4 : USERID : UNIX : alice\r\n");
  const steady::time_point start = steady::now();
  first.send("1,2\r\n");
  EXPECT_EQ(first.receive_all(10'000), "1, 2 : USERID : UNIX : alice\r\n");
  EXPECT_LT(steady::now() - start, prompt) << "the first client's reply waited for its own lookup";
}

// New addresses, one after the other, each with a lookup that never gets an
// answer: more than the 64 lookups that may run at once. Every one is answered
// at once, and every one gets its entry, named by its address.
TEST_F(E2eLookup, EverNewAddressesDoNotSilenceTheService) {
  constexpr int clients = 70;
  std::vector<std::string> expected;
  for (int i = 1; i <= clients; ++i) {
    const std::string source = "127.0.1." + std::to_string(i);
    ASSERT_EQ(ask_from(source.c_str()), "1, 2 : USERID : UNIX : alice\r\n");
    expected.push_back(good(source));
  }
  std::vector<std::string> entries = await_client_entries(log, clients, 15s);
  std::sort(entries.begin(), entries.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries, expected);
}

// The entry waits for the name; with no answer, it is written with the address
// once the lookup's 5 s have passed.
TEST_F(E2eLookup, WithNoAnswerTheEntryNamesTheAddressAfterFiveSeconds) {
  const steady::time_point asked = steady::now();
  ASSERT_EQ(ask_from("127.0.0.9"), "1, 2 : USERID : UNIX : alice\r\n");
  EXPECT_EQ(client_entries(log), std::vector<std::string>{}) << "written before the lookup's limit";

  EXPECT_EQ(await_client_entries(log, 1, 10s), std::vector<std::string>{good("127.0.0.9")});
  const steady::duration took = steady::now() - asked;
  EXPECT_GE(took, 4s);
  EXPECT_LT(took, 7s);
}

TEST_F(E2eLookup, AStopWritesTheEntriesStillWaitingForANameWithTheAddress) {
  ASSERT_EQ(ask_from("127.0.0.9"), "1, 2 : USERID : UNIX : alice\r\n");
  ASSERT_EQ(ask_from("127.0.0.10", "3,4\r\n"), "3, 4 : USERID : UNIX : alice\r\n");
  server.send_signal(SIGTERM);
  std::optional<int> status = server.wait_for_exit(3s);
  ASSERT_TRUE(status) << "still running after SIGTERM";
  EXPECT_TRUE(e2e::exited_with(*status, 1)) << e2e::describe_wait_status(*status);
  EXPECT_EQ(client_entries(log), (std::vector<std::string>{good("127.0.0.9"), good("127.0.0.10", "3, 4")}));
}

// A name the resolver finds is the one the entry gives: here from a hosts file
// of the test's own.
TEST(E2eLookupFound, TheEntryNamesTheClientByTheNameItsAddressHas) {
  if (access("/etc/hosts", F_OK) != 0) GTEST_SKIP() << "this machine has no /etc/hosts to mount a test's own over";
  scratch_file hosts("hosts");
  std::ofstream(hosts.path()) << "127.0.0.1 localhost\n127.0.0.9 Nine.Example.ORG\n";
  e2e::bind_mount hosts_mounted(hosts.path(), "/etc/hosts");
  ASSERT_EQ(hosts_mounted.failure(), "");
  e2e::resolver_asking_loopback resolver;
  ASSERT_EQ(resolver.failure(), "");

  scratch_file log;
  server_process server({"--userid", "alice", "--logfile", log.path()});
  ASSERT_TRUE(server.wait_until_listening()) << server.report();
  client asker(e2e::ident_port, "127.0.0.1", "127.0.0.9");
  asker.send("1,2\r\n");
  EXPECT_EQ(asker.receive_all(5000), "1, 2 : USERID : UNIX : alice\r\n");
  EXPECT_EQ(await_client_entries(log, 1, 10s), std::vector<std::string>{good("nine.example.org")});
}

}  // namespace
