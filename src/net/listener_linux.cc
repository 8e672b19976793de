// The listening socket: one of our own, on IPv6 and IPv4 at once where the
// system allows, or the one systemd handed over (socket activation).
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/port_owner_linux.h"
#include "net/socket.h"

namespace net {

namespace {

listen_reason reason_of(int error) {
  if (error == EACCES || error == EPERM) return listen_reason::permission_denied;
  if (error == EADDRINUSE) return listen_reason::address_in_use;
  return listen_reason::other;
}

listen_result failure(listen_step step, int error) {
  listen_result result;
  result.failed_step = step;
  result.reason = reason_of(error);
  result.error = error;
  return result;
}

listen_result handed_over_failure(std::string problem, int error = 0) {
  listen_result result = failure(listen_step::handed_over, error);
  result.problem = std::move(problem);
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

// What systemd handed over must be one listening TCP socket: anything else
// (two sockets, a datagram or local socket) is a unit file's mistake, and
// serving on some other socket instead would hide it.
listen_result take_handed_over_listener(int count) {
  if (count != 1) {
    return handed_over_failure("systemd passed " + std::to_string(count) + " sockets; one listening TCP socket is needed");
  }
  socket_handle listener(SD_LISTEN_FDS_START);
  int is_tcp_listener = sd_is_socket_inet(listener.get(), AF_UNSPEC, SOCK_STREAM, 1, 0);
  if (is_tcp_listener < 0) return handed_over_failure("cannot examine the socket systemd passed", -is_tcp_listener);
  if (is_tcp_listener == 0) {
    return handed_over_failure("the socket systemd passed is not a listening TCP socket on IPv4 or IPv6");
  }
  // As for a listener of our own: see open_listener.
  int flags = fcntl(listener.get(), F_GETFL);
  if (flags < 0 || fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0 ||
      fcntl(listener.get(), F_SETFD, FD_CLOEXEC) != 0) {
    return handed_over_failure("cannot set up the socket systemd passed", errno);
  }
  listen_result result;
  result.listener = std::move(listener);
  return result;
}

constexpr const char* system_socket_hint =
    "The system service wrenfold.socket holds it and answers for the whole machine, with the user ID "
    "set in /etc/default/wrenfold, so this copy has ended. To answer as yourself from the desktop "
    "instead: sudo systemctl disable --now wrenfold.socket, then log in again; to keep the service, "
    "remove Wrenfold from the desktop's startup programs";

}  // namespace

listen_result open_listener(std::uint16_t port, int backlog) {
  if (std::optional<listen_result> dual_stack = open_dual_stack_listener(port, backlog)) return std::move(*dual_stack);
  return open_ipv4_listener(port, backlog);
}

listen_result service_listener(std::uint16_t port, int backlog) {
  // libsystemd calls LISTEN_FDS=0 malformed (systemd never sets it), yet it
  // plainly hands over nothing. Read before sd_listen_fds clears it.
  const char* count = std::getenv("LISTEN_FDS");
  const bool says_none = count != nullptr && std::string_view(count) == "0";
  // Also clears LISTEN_FDS and LISTEN_PID, so nothing we start could take the socket for its own.
  int handed_over = sd_listen_fds(1);
  if (handed_over == 0 || (handed_over < 0 && says_none)) return open_listener(port, backlog);
  if (handed_over < 0) return handed_over_failure("cannot read the sockets systemd passed", -handed_over);
  return take_handed_over_listener(handed_over);
}

std::uint16_t local_port(const socket_handle& listener) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

std::string listen_hint(listen_reason reason, std::string_view program) {
  if (reason == listen_reason::permission_denied) {
    // setcap wants a path; a bare name was found through PATH.
    std::string path = program.find('/') == std::string_view::npos
                           ? "$(command -v " + std::string(program) + ")"
                           : std::string(program);
    return "Ports below 1024 need privileges: run as root, or let the binary bind them with: "
           "sudo setcap cap_net_bind_service=+ep " + path;
  }
  if (reason == listen_reason::address_in_use) {
    // ss would name only "systemd" for the system service's socket, which tells a
    // desktop user nothing; say what holds the port and what to do about it.
    if (system_socket_holds_port(113)) return system_socket_hint;
    return "Another ident server may be running: see sudo ss -ltnp 'sport = :113'";
  }
  return "";
}

}  // namespace net
