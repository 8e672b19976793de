// The read set of one wait: at most 64 sockets, in the order added. The same on
// every platform; the waits that fill in its marks are tested per platform.
#include "net/wait.h"

#include <gtest/gtest.h>

namespace {

TEST(ReadSet, Holds64SocketsAndRefusesThe65th) {
  net::read_set set;
  for (net::socket_id sock = 100; sock < 164; ++sock) EXPECT_TRUE(set.add(sock)) << sock;
  EXPECT_TRUE(set.full());
  EXPECT_EQ(set.size(), net::read_set_capacity);

  EXPECT_FALSE(set.add(164));
  EXPECT_EQ(set.size(), 64u);
  EXPECT_TRUE(set.contains(100));
  EXPECT_TRUE(set.contains(163));
  EXPECT_FALSE(set.contains(164));

  set.clear();
  EXPECT_EQ(set.size(), 0u);
  EXPECT_FALSE(set.contains(100));
  EXPECT_TRUE(set.add(164));
}

}  // namespace
