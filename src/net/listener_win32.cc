// The listening socket on Windows: IPv4 on every local address, as Windows
// Sockets 1.1 knows it. Windows lets any program listen on port 113; what stops
// it is another program that holds the port, or a firewall.
#include <winsock2.h>

#include <string>
#include <string_view>
#include <utility>

#include "net/socket.h"

namespace net {
namespace {

// A port that another program took for itself (SO_EXCLUSIVEADDRUSE, as most
// servers and this one do) is refused with WSAEACCES or WSAEADDRINUSE, depending
// on the options both sides set; either way another program holds it.
listen_reason reason_of(int error) {
  if (error == WSAEACCES) return listen_reason::permission_denied;
  if (error == WSAEADDRINUSE) return listen_reason::address_in_use;
  return listen_reason::other;
}

listen_result failure(listen_step step, int error) {
  listen_result result;
  result.failed_step = step;
  result.reason = reason_of(error);
  result.error = error;
  return result;
}

}  // namespace

listen_result open_listener(std::uint16_t port, int backlog) {
  socket_handle listener(socket(AF_INET, SOCK_STREAM, 0));
  if (!listener.valid()) return failure(listen_step::socket, WSAGetLastError());
  // SO_REUSEADDR means something else here than on POSIX: it would let a second
  // copy that also sets it bind the port this one holds, and the two would split
  // the queries silently. Taking the port for this socket alone makes a second
  // copy fail at bind and say so. Its result, like SO_REUSEADDR's, is not needed.
  int on = 1;
  setsockopt(listener.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return failure(listen_step::bind, WSAGetLastError());
  }
  if (listen(listener.get(), backlog) != 0) return failure(listen_step::listen, WSAGetLastError());
  // A client that resets between the wait and the accept must not leave accept stuck.
  u_long non_blocking = 1;
  ioctlsocket(listener.get(), FIONBIO, &non_blocking);
  listen_result result;
  result.listener = std::move(listener);
  return result;
}

// Windows has no service manager that hands sockets over.
listen_result service_listener(std::uint16_t port, int backlog) {
  return open_listener(port, backlog);
}

std::uint16_t local_port(const socket_handle& listener) {
  sockaddr_in address{};
  int length = sizeof address;
  if (getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

std::string listen_hint(listen_reason reason, std::string_view /*program*/) {
  // The command is a sentence of its own, so that the message box, which puts each
  // sentence on a line, never wraps it.
  if (reason == listen_reason::permission_denied) {
    return "Another program holds port 113 for itself, or a security program refuses it. "
           "To see which: netstat -ano | findstr :113";
  }
  if (reason == listen_reason::address_in_use) {
    return "Another ident server may be running. To see which: netstat -ano | findstr :113";
  }
  return "";
}

}  // namespace net
