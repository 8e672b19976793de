/*
 * Formats an address as text: IPv4 through dotted_quad_text on its first four bytes, IPv6 through
 * inet_ntop into a buffer that is checked at compile time to fit.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "net/ip_address.h"

namespace net {

address_text to_text(const ip_address& address) {
  if (address.family() == address_family::ipv4) return dotted_quad_text(address.bytes().first<ip_address::ipv4_size>());
  static_assert(std::tuple_size_v<address_text> >= INET6_ADDRSTRLEN);
  address_text text{};
  inet_ntop(AF_INET6, address.bytes().data(), text.data(), text.size());  // cannot fail: the buffer fits any address
  return text;
}

}  // namespace net
