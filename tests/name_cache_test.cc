// What reverse lookups gave for recent client addresses: one entry per address,
// room made by age, the whole address as the key.
#include "service/name_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "address_support.h"

namespace {

constexpr std::int64_t stored_at = 1'000'000;

TEST(NameCache, KeepsOneEntryPerAddressAndMakesRoomByAge) {
  auto address = [](std::uint32_t n) {
    return net::ip_address::from_ipv4(std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(n >> 24),
                                                                   static_cast<std::uint8_t>(n >> 16),
                                                                   static_cast<std::uint8_t>(n >> 8),
                                                                   static_cast<std::uint8_t>(n)});
  };
  auto text = [](const char* name) {
    peer_name_text stored{};
    std::copy_n(name, std::strlen(name), stored.begin());
    return stored;
  };
  name_cache cache;
  const std::int64_t now = stored_at + 40;
  for (std::uint32_t n = 0; n < name_cache_capacity; ++n) {  // address 0 is stored first, alone
    remember_peer_name(cache, address(n), text("filler"), stored_at + (n == 0 ? 0 : 1 + n / 8));
  }
  remember_peer_name(cache, address(7), text("seven"), now);        // replaces its own entry
  remember_peer_name(cache, address(9999), text("newcomer"), now);  // the cache is full: evicts address 0

  ASSERT_NE(find_peer_name(cache, address(7), now), nullptr);
  EXPECT_STREQ(find_peer_name(cache, address(7), now)->data(), "seven");
  ASSERT_NE(find_peer_name(cache, address(9999), now), nullptr);
  EXPECT_STREQ(find_peer_name(cache, address(9999), now)->data(), "newcomer");
  EXPECT_EQ(find_peer_name(cache, address(0), now), nullptr) << "the oldest entry should have made room";
  for (std::uint32_t n = 1; n < name_cache_capacity; ++n) {
    EXPECT_NE(find_peer_name(cache, address(n), now), nullptr) << "address " << n;
  }
}

// The whole address is the key: IPv6 addresses that share their first four bytes,
// or an IPv6 and an IPv4 address with the same leading bytes, are different
// clients. An IPv4 client is one client however the listener saw it.
TEST(NameCache, IsKeyedByTheWholeAddress) {
  struct pair_case {
    const char* first;
    const char* second;
    bool one_client;
  };
  const pair_case pairs[] = {
      {"2001:db8::1", "2001:db8::2", false},
      {"2001:db8::1", "2001:db8:1::1", false},
      {"32.1.13.184", "2001:db8::", false},  // 32.1.13.184 is 20 01 0d b8
      {"0.0.0.1", "::1", false},
      {"192.0.2.7", "::ffff:192.0.2.7", true},
      {"2001:db8::7", "2001:DB8:0:0:0:0:0:7", true},
  };
  auto text = [](const char* name) {
    peer_name_text stored{};
    std::copy_n(name, std::strlen(name), stored.begin());
    return stored;
  };
  for (const pair_case& p : pairs) {
    SCOPED_TRACE(std::string(p.first) + " and " + p.second);
    const net::ip_address first = test_support::address_of(p.first);
    const net::ip_address second = test_support::address_of(p.second);
    name_cache cache;
    remember_peer_name(cache, first, text("first"), stored_at);
    remember_peer_name(cache, second, text("second"), stored_at);
    const peer_name_text* found_first = find_peer_name(cache, first, stored_at);
    const peer_name_text* found_second = find_peer_name(cache, second, stored_at);
    ASSERT_NE(found_first, nullptr);
    ASSERT_NE(found_second, nullptr);
    EXPECT_STREQ(found_first->data(), p.one_client ? "second" : "first");
    EXPECT_STREQ(found_second->data(), "second");
    EXPECT_EQ(std::count_if(cache.entries.begin(), cache.entries.end(), [](const name_cache_entry& e) { return e.used; }),
              p.one_client ? 1 : 2);
  }
}

}  // namespace
