// The listening socket: one of our own, on IPv6 and IPv4 at once where the
// system allows.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "net/socket.h"

namespace net {

namespace {

listen_result failure(listen_step step, int error) {
  listen_result result;
  result.failed_step = step;
  result.error = error;
  return result;
}

// Binds and listens; the socket is the caller's to close on failure.
listen_result bind_and_listen(socket_handle listener, const sockaddr* address, socklen_t length, int backlog) {
  int on = 1;
  setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // restarts rebind at once
  if (bind(listener.get(), address, length) != 0) return failure(listen_step::bind, errno);
  if (listen(listener.get(), backlog) != 0) return failure(listen_step::listen, errno);
  listen_result result;
  result.listener = std::move(listener);
  return result;
}

socket_handle new_stream_socket(int family) {
  return socket_handle(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

listen_result open_ipv4_listener(std::uint16_t port, int backlog) {
  socket_handle listener = new_stream_socket(AF_INET);
  if (!listener.valid()) return failure(listen_step::socket, errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  return bind_and_listen(std::move(listener), reinterpret_cast<const sockaddr*>(&address), sizeof address, backlog);
}

// [::] with IPV6_V6ONLY off hears IPv4 clients too, as IPv4-mapped addresses.
// Gives nothing, for the caller to fall back to IPv4, when the system has no
// IPv6: a kernel without it refuses the socket, and one where it is disabled may
// refuse the address. The same when the socket cannot be made to hear IPv4 (it
// would stay IPv6-only under net.ipv6.bindv6only=1): ident clients ask over IPv4
// far more often than over IPv6.
std::optional<listen_result> open_dual_stack_listener(std::uint16_t port, int backlog) {
  socket_handle listener = new_stream_socket(AF_INET6);
  if (!listener.valid()) {
    if (errno == EAFNOSUPPORT) return std::nullopt;
    return failure(listen_step::socket, errno);
  }
  int off = 0;
  if (setsockopt(listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) return std::nullopt;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  address.sin6_port = htons(port);
  listen_result result =
      bind_and_listen(std::move(listener), reinterpret_cast<const sockaddr*>(&address), sizeof address, backlog);
  if (result.failed_step == listen_step::bind && result.error == EADDRNOTAVAIL) return std::nullopt;
  return result;
}

}  // namespace

listen_result open_listener(std::uint16_t port, int backlog) {
  if (std::optional<listen_result> dual_stack = open_dual_stack_listener(port, backlog)) return std::move(*dual_stack);
  return open_ipv4_listener(port, backlog);
}

std::uint16_t local_port(const socket_handle& listener) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

}  // namespace net
