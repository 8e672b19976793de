#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "net/ip_address.h"

namespace net {

address_text to_text(const ip_address& address) {
  static_assert(std::tuple_size_v<address_text> >= INET6_ADDRSTRLEN);
  address_text text{};
  const int family = address.family() == address_family::ipv4 ? AF_INET : AF_INET6;
  inet_ntop(family, address.bytes().data(), text.data(), text.size());  // cannot fail: the buffer fits any address
  return text;
}

}  // namespace net
