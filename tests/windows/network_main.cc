// The entry of the Windows test programs that use sockets: Windows Sockets must
// be started before any socket is made, fixtures included, as the service
// starts it before anything else.
#include <gtest/gtest.h>

#include "net/startup.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (net::startup().failure != net::startup_failure::none) return 2;
  int status = RUN_ALL_TESTS();
  net::cleanup();
  return status;
}
