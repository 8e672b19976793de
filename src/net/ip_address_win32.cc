// Addresses as text without inet_ntop, which Windows Sockets 1.1 does not have:
// IPv4 dotted, IPv6 in the canonical form of RFC 5952.
#include <algorithm>
#include <cstdio>

#include "net/ip_address.h"

namespace net {
namespace {

struct zero_run {
  std::size_t start = 0;
  std::size_t length = 0;
};

// The first longest run of two or more zero groups: the one "::" stands for.
zero_run longest_zero_run(const std::array<unsigned, 8>& groups) {
  zero_run best;
  for (std::size_t i = 0; i < groups.size();) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < groups.size() && groups[end] == 0) ++end;
    if (end - i > best.length) best = {i, end - i};
    i = end;
  }
  if (best.length < 2) best = {};
  return best;
}

void write_ipv6(std::span<const std::uint8_t> bytes, address_text& text) {
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  const zero_run skipped = longest_zero_run(groups);
  std::size_t at = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (skipped.length != 0 && i == skipped.start) {
      text[at++] = ':';
      text[at++] = ':';
      i += skipped.length - 1;
      continue;
    }
    if (at > 0 && text[at - 1] != ':') text[at++] = ':';
    at += static_cast<std::size_t>(std::snprintf(text.data() + at, text.size() - at, "%x", groups[i]));
  }
  text[at] = '\0';
}

}  // namespace

address_text to_text(const ip_address& address) {
  address_text text{};
  const std::span<const std::uint8_t> bytes = address.bytes();
  if (address.family() == address_family::ipv4) {
    std::snprintf(text.data(), text.size(), "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  } else {
    write_ipv6(bytes, text);
  }
  return text;
}

}  // namespace net
