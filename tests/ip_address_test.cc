// Client addresses as the event log names them, on every platform.
#include "net/ip_address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "address_support.h"

namespace {

// Addresses as the log shows them: IPv4 dotted, IPv4-mapped IPv6 as the IPv4
// address it carries, IPv6 in the canonical form of RFC 5952 (lower case, no
// leading zeros, the first longest run of two or more zero groups as "::").
TEST(AddressText, IsDottedForIpv4AndCanonicalForIpv6) {
  struct example {
    const char* given;
    net::address_family family;
    const char* text;
  };
  using enum net::address_family;
  const example examples[] = {
      {"192.0.2.7", ipv4, "192.0.2.7"},
      {"0.0.0.0", ipv4, "0.0.0.0"},
      {"255.255.255.255", ipv4, "255.255.255.255"},
      {"100.101.110.109", ipv4, "100.101.110.109"},  // zeros inside a number stay
      {"9.10.99.200", ipv4, "9.10.99.200"},          // one, two and three digits side by side
      {"0.1.0.10", ipv4, "0.1.0.10"},
      {"::ffff:127.0.0.1", ipv4, "127.0.0.1"},
      {"::FFFF:c000:207", ipv4, "192.0.2.7"},
      {"::1", ipv6, "::1"},
      {"::", ipv6, "::"},
      {"2001:0DB8:0000:0000:0000:0000:0000:0007", ipv6, "2001:db8::7"},
      {"2001:db8:0:0:1:0:0:1", ipv6, "2001:db8::1:0:0:1"},
      {"2001:db8:0:1:1:1:1:1", ipv6, "2001:db8:0:1:1:1:1:1"},
      {"fe80::ABCD:ef", ipv6, "fe80::abcd:ef"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", ipv6, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"::ffff:0:7f00:1", ipv6, "::ffff:0:7f00:1"},  // IPv4-translated, not mapped: stays IPv6
  };
  for (const example& e : examples) {
    SCOPED_TRACE(e.given);
    const net::ip_address address = test_support::address_of(e.given);
    EXPECT_EQ(address.family(), e.family);
    EXPECT_STREQ(net::to_text(address).data(), e.text);
  }
}

// The dotted form is written digit by digit: every byte value, in every position,
// reads as its decimal number.
TEST(AddressText, Ipv4IsEveryByteInDecimal) {
  for (unsigned value = 0; value <= 255; ++value) {
    const auto byte = static_cast<std::uint8_t>(value);
    const auto other = static_cast<std::uint8_t>(255 - value);
    const std::uint8_t bytes[net::ip_address::ipv4_size] = {byte, other, byte, other};
    const std::string expected = std::to_string(value) + "." + std::to_string(255 - value) + "." +
                                 std::to_string(value) + "." + std::to_string(255 - value);
    EXPECT_STREQ(net::to_text(net::ip_address::from_ipv4(bytes)).data(), expected.c_str());
  }
}

}  // namespace
