// Starting Windows Sockets: version 1.1 and nothing else, a refusal of either
// kind leaving the library as it was, shut-down ending what start-up began.
// Nothing else in this program starts the library, so whether it is running
// shows in whether a socket can be made.
#include "net/startup.h"

#include <gtest/gtest.h>
#include <winsock2.h>

#include "net/startup_win32.h"

namespace {

bool library_running() {
  SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
  if (probe == INVALID_SOCKET) return WSAGetLastError() != WSANOTINITIALISED;
  closesocket(probe);
  return true;
}

TEST(Startup, Version11StartsTheLibraryOnceAndCleanupEndsIt) {
  ASSERT_FALSE(library_running());
  EXPECT_EQ(net::startup().failure, net::startup_failure::none);
  EXPECT_TRUE(library_running());
  EXPECT_EQ(net::startup().failure, net::startup_failure::none);  // harmless the second time
  net::cleanup();
  EXPECT_FALSE(library_running()) << "a second start-up was counted, and one cleanup did not end it";
  net::cleanup();  // harmless when not started
}

// A library that grants another version, and one that grants none: the failure
// tells which, and the library is left shut down.
TEST(Startup, RefusalsLeaveTheLibraryShutDown) {
  struct refusal {
    const char* what;
    unsigned char major;
    unsigned char minor;
    net::startup_failure failure;
    int error;
  };
  const refusal refusals[] = {
      {"grants 2.2", 2, 2, net::startup_failure::wrong_version, 0},
      {"grants 1.0 at most", 1, 0, net::startup_failure::wrong_version, 0},
      {"supports no such version", 0, 0, net::startup_failure::library_unavailable, WSAVERNOTSUPPORTED},
  };
  for (const refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    net::startup_result result = net::win32::startup_asking_for(r.major, r.minor);
    EXPECT_EQ(result.failure, r.failure);
    EXPECT_EQ(result.error, r.error);
    EXPECT_FALSE(library_running());
    // Nothing was left half started: the next start-up is a first one.
    ASSERT_EQ(net::startup().failure, net::startup_failure::none);
    net::cleanup();
  }
}

}  // namespace
