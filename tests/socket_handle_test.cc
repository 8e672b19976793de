// The socket handle owns one socket: moving hands it on, assigning closes the one
// it held, releasing gives it up without closing it. The same on every platform.
#include <gtest/gtest.h>

#include <utility>

#include "net/socket.h"
#include "test_support.h"

namespace {

TEST(SocketHandle, ClosesWhatItOwns) {
  const test_support::raw_socket_pair raw = test_support::make_raw_socket_pair();
  net::socket_handle ours(raw.ours);
  net::socket_handle theirs(raw.theirs);
  net::socket_handle moved(std::move(ours));
  EXPECT_FALSE(ours.valid());
  moved = std::move(theirs);  // the socket it held is closed, not leaked
  EXPECT_FALSE(test_support::socket_open(raw.ours));
  EXPECT_TRUE(test_support::socket_open(raw.theirs));

  const net::socket_id kept = moved.release();
  EXPECT_FALSE(moved.valid());
  EXPECT_TRUE(test_support::socket_open(kept)) << "release closed the socket";
  test_support::close_socket(kept);
  EXPECT_FALSE(test_support::socket_open(kept));
}

}  // namespace
