// End to end: the built wrenfold started with too little memory. However short
// it is, it never aborts: it ends as any start-up failure does, one line saying
// why and exit status 1, or it starts and serves. Shortage is made two ways: an
// address-space limit (prlimit), and operator new failing from a given call on
// (failing_allocations_preload.cc, loaded with LD_PRELOAD).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using e2e::ask;
using e2e::describe_wait_status;
using e2e::exited_with;
using e2e::launch_options;
using e2e::server_process;
using namespace std::chrono_literals;

const std::string not_enough_memory_line = "wrenfold: not enough memory to start\n";

// The server with no session bus, so that only the service's own start-up counts.
launch_options without_bus(launch_options options) {
  options.environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  options.environment.emplace_back("XDG_RUNTIME_DIR", std::nullopt);
  return options;
}

class E2eFailingAllocation : public testing::TestWithParam<int> {};

// Start-up takes about ten allocations; each of the first few fails here in turn.
TEST_P(E2eFailingAllocation, AtStartUpEndsWithOneLineAndStatus1) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer must come first among preloaded libraries";
#endif
  server_process server(without_bus({.arguments = {"--userid", "alice", "--noresolv"},
                                     .environment = {{"LD_PRELOAD", WRENFOLD_FAILING_ALLOCATIONS},
                                                     {"WRENFOLD_TEST_FAILING_ALLOCATION",
                                                      std::to_string(GetParam())}}}));
  std::optional<int> status = server.wait_for_exit(5s);
  ASSERT_TRUE(status) << "it started regardless; " << server.report();
  EXPECT_TRUE(exited_with(*status, 1)) << describe_wait_status(*status) << "; " << server.report();
  EXPECT_EQ(server.standard_error(), not_enough_memory_line);
}

INSTANTIATE_TEST_SUITE_P(first_failing, E2eFailingAllocation, testing::Values(0, 1, 4));

// How the server came out under an address-space limit: the wait status it
// ended with, or nothing when it served (it was asked one query, and answered).
std::optional<int> start_under_address_space_limit(long kilobytes) {
  server_process server(without_bus({.arguments = {"--as=" + std::to_string(kilobytes * 1024), e2e::program,
                                                   "--userid", "alice", "--noresolv"},
                                     .binary = "/usr/bin/prlimit"}));
  std::optional<int> status = server.wait_for_exit(300ms);
  if (!status && server.wait_until_listening(5s)) {
    EXPECT_EQ(ask("555, 25\r\n").reply, "555, 25 : USERID : UNIX : alice\r\n");
    return std::nullopt;
  }
  if (!status) status = server.wait_for_exit(5s);
  EXPECT_TRUE(status) << "neither serving nor ended; " << server.report();
  if (status && !(WIFEXITED(*status) && WEXITSTATUS(*status) == 127)) {
    EXPECT_TRUE(exited_with(*status, 1)) << describe_wait_status(*status) << "; " << server.report();
    EXPECT_EQ(server.standard_error(), not_enough_memory_line);
  }
  return status.value_or(0);
}

bool loader_failed(const std::optional<int>& status) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 127;
}

// An address-space limit, raised from one too small to load the program to one
// it serves in: at every step in between it ends in good order. Coarse steps
// find where the program loads, fine ones cover the rest.
TEST(E2eAddressSpaceLimit, AtStartUpNeverAborts) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space limit";
#endif
  constexpr long coarse_kilobytes = 256;
  constexpr long fine_kilobytes = 8;
  long kilobytes = 4096;
  while (kilobytes < 256 * 1024 && loader_failed(start_under_address_space_limit(kilobytes))) {
    kilobytes += coarse_kilobytes;
  }
  int short_of_memory = 0;
  bool served = false;
  for (kilobytes -= coarse_kilobytes; kilobytes < 256 * 1024 && !served && !HasFailure();
       kilobytes += fine_kilobytes) {
    SCOPED_TRACE("--as " + std::to_string(kilobytes) + " kB");
    std::optional<int> status = start_under_address_space_limit(kilobytes);
    served = !status;
    if (status && !loader_failed(status)) ++short_of_memory;
  }
  EXPECT_TRUE(served) << "it never started";
  EXPECT_GT(short_of_memory, 0) << "no limit fell between loading the program and serving";
}

}  // namespace
