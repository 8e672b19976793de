// Addresses for the tests, written as text: "192.0.2.7", "2001:db8::7", "::ffff:192.0.2.7".
#pragma once

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "net/ip_address.h"

namespace test_support {

// The address the text names, built the way accept builds a client's: IPv6
// text through from_ipv6, so an IPv4-mapped address comes out as IPv4.
inline net::ip_address address_of(const std::string& text) {
  std::array<std::uint8_t, net::ip_address::ipv6_size> ipv6{};
  std::array<std::uint8_t, net::ip_address::ipv4_size> ipv4{};
  if (inet_pton(AF_INET6, text.c_str(), ipv6.data()) == 1) return net::ip_address::from_ipv6(ipv6);
  if (inet_pton(AF_INET, text.c_str(), ipv4.data()) == 1) return net::ip_address::from_ipv4(ipv4);
  throw std::invalid_argument("not an address: " + text);
}

}  // namespace test_support
