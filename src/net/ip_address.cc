/*
 * Builds addresses from raw network-order bytes and writes the IPv4 text form. from_ipv6 turns an
 * IPv4-mapped address into the IPv4 address it carries, so both paths give equal values.
 */
#include "net/ip_address.h"

#include <algorithm>

namespace net {

namespace {

// ::ffff:0:0/96
constexpr std::array<std::uint8_t, 12> ipv4_mapped_prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

}  // namespace

ip_address ip_address::from_ipv4(std::span<const std::uint8_t, ipv4_size> bytes) {
  ip_address address;
  std::copy(bytes.begin(), bytes.end(), address.bytes_.begin());
  return address;
}

ip_address ip_address::from_ipv6(std::span<const std::uint8_t, ipv6_size> bytes) {
  // Only a match on all 12 prefix bytes gives the IPv4 form, built from the last four bytes, such
  // as 192.0.2.7.
  if (std::equal(ipv4_mapped_prefix.begin(), ipv4_mapped_prefix.end(), bytes.begin())) {
    return from_ipv4(bytes.subspan<ipv4_mapped_prefix.size()>());
  }
  ip_address address;
  address.family_ = address_family::ipv6;
  std::copy(bytes.begin(), bytes.end(), address.bytes_.begin());
  return address;
}

address_text dotted_quad_text(std::span<const std::uint8_t, ip_address::ipv4_size> bytes) {
  address_text text{};  // zero-filled, so the text is terminated wherever it ends
  char* next = text.data();
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    if (index != 0) *next++ = '.';
    const unsigned value = bytes[index];
    // Leading zeros are skipped. For 205 this writes '2', then 205 / 10 % 10 = 0, then 5. For 7 it
    // writes only '7'.
    if (value >= 100) *next++ = static_cast<char>('0' + value / 100);
    if (value >= 10) *next++ = static_cast<char>('0' + value / 10 % 10);
    *next++ = static_cast<char>('0' + value % 10);
  }
  return text;
}

}  // namespace net
