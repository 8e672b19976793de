// A client's IP address, of either family, in a fixed 17 bytes: it is copied
// into every connection's naming and every name cache entry, and must never
// allocate. Portable; the IPv6 text form comes from the platform (ip_address_posix.cc,
// ip_address_win32.cc).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace net {

enum class address_family : std::uint8_t { ipv4, ipv6 };

// An IPv4-mapped IPv6 address (::ffff:192.0.2.7) is kept as the IPv4 address it
// carries: a dual-stack listener sees IPv4 clients that way, and they must be
// named, looked up and remembered exactly as on an IPv4 listener. The factories
// keep that rule, so two addresses of one client always compare equal.
class ip_address {
 public:
  static constexpr std::size_t ipv4_size = 4;
  static constexpr std::size_t ipv6_size = 16;

  ip_address() = default;  // 0.0.0.0
  static ip_address from_ipv4(std::span<const std::uint8_t, ipv4_size> bytes);
  static ip_address from_ipv6(std::span<const std::uint8_t, ipv6_size> bytes);

  address_family family() const { return family_; }
  // The address in network order: 4 bytes for IPv4, 16 for IPv6.
  std::span<const std::uint8_t> bytes() const {
    return {bytes_.data(), family_ == address_family::ipv4 ? ipv4_size : ipv6_size};
  }

  bool operator==(const ip_address&) const = default;

 private:
  address_family family_ = address_family::ipv4;
  std::array<std::uint8_t, ipv6_size> bytes_{};  // unused bytes stay zero, so == may compare them all
};

// An address as text, with its terminator: the longest is an IPv6 address with
// an IPv4 tail, "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255" (45 characters).
using address_text = std::array<char, 46>;
// "192.0.2.7" for IPv4; the canonical form of RFC 5952 for IPv6 ("2001:db8::7", "::1").
address_text to_text(const ip_address& address);

// "192.0.2.7": the dotted form, written digit by digit. Portable, and the text every
// IPv4 client's log entry carries, so it costs a few dozen instructions rather than a
// trip through the platform's general formatter.
address_text dotted_quad_text(std::span<const std::uint8_t, ip_address::ipv4_size> bytes);

}  // namespace net
