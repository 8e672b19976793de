#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "net/socket.h"

namespace net {

void socket_handle::close() {
  if (id_ != no_socket) ::close(id_);
  id_ = no_socket;
}

std::string error_text(int error_code) {
  return std::strerror(error_code);
}

std::string host_name() {
  char name[256] = {};  // Linux host names have at most 64 characters
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

namespace {

// The client's address as accept gave it; a dual-stack listener gives IPv4
// clients as IPv4-mapped IPv6 addresses, which from_ipv6 turns back.
ip_address peer_address(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET6) {
    const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(address);
    return ip_address::from_ipv6(std::span<const std::uint8_t, 16>(ipv6.sin6_addr.s6_addr));
  }
  const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(address);
  std::array<std::uint8_t, ip_address::ipv4_size> bytes{};
  std::memcpy(bytes.data(), &ipv4.sin_addr, bytes.size());
  return ip_address::from_ipv4(bytes);
}

}  // namespace

accept_result accept_client(const socket_handle& listener) {
  accept_result result;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // No SOCK_NONBLOCK: client sockets stay blocking, as the loop expects.
  socket_id client = accept4(listener.get(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
  if (client < 0) {
    result.error = errno;
    switch (errno) {
      // The client reset before we got to it, or Linux passed on a network error
      // of the new connection: that client is gone, and the listener is fine.
      case EAGAIN:
      case ECONNABORTED:
      case EINTR:
      case EPROTO:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case EOPNOTSUPP:
      case ENETUNREACH:
        result.status = accept_status::nobody;
        break;
      default:
        // EMFILE, ENFILE, ENOBUFS, ENOMEM, or something stranger: the listener stays
        // readable, so trying again at once would only spin.
        result.status = accept_status::failed;
        break;
    }
    return result;
  }
  result.status = accept_status::accepted;
  result.client = socket_handle(client);
  result.peer = peer_address(address);
  return result;
}

long receive(socket_id sock, std::span<char> buffer) {
  return recv(sock, buffer.data(), buffer.size(), 0);
}

void send_text(socket_id sock, std::string_view text) {
  if (sock == no_socket) return;
  ssize_t sent = send(sock, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)sent;  // a reply that cannot go out is lost; the client asked and left
}

}  // namespace net
