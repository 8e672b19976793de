// Client sockets over Windows Sockets. Every client socket is non-blocking: a
// wait associates it with an event (WSAEventSelect), which makes it so anyway,
// and a reply must never block on a client that stops reading, which POSIX gets
// from MSG_DONTWAIT and Winsock has no flag for.
#include <winsock2.h>
#include <windows.h>

#include <array>
#include <cstring>
#include <string>

#include "net/socket.h"

namespace net {

void socket_handle::close() {
  if (id_ != no_socket) closesocket(id_);
  id_ = no_socket;
}

std::string error_text(int error_code) {
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(error_code), 0, text, sizeof text, nullptr);
  // The system's texts are sentences with a line end; ours go inside a line.
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.' ||
                        text[length - 1] == ' ')) {
    --length;
  }
  if (length == 0) return "error " + std::to_string(error_code);
  return std::string(text, length);
}

std::string host_name() {
  char name[80] = {};
  if (gethostname(name, sizeof name) != 0) return {};
  name[sizeof name - 1] = '\0';
  return name;
}

namespace {

ip_address peer_address(const sockaddr_in& address) {
  std::array<std::uint8_t, ip_address::ipv4_size> bytes{};
  std::memcpy(bytes.data(), &address.sin_addr, bytes.size());
  return ip_address::from_ipv4(bytes);
}

// The client reset before we got to it (Wine says WSAENOTCONN then), or the
// network dropped the new connection: that client is gone, and the listener is fine.
bool client_went_away(int error) {
  switch (error) {
    case WSAEWOULDBLOCK:
    case WSAECONNRESET:
    case WSAENOTCONN:
    case WSAECONNABORTED:
    case WSAEINTR:
    case WSAENETDOWN:
    case WSAENETRESET:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
      return true;
    default:
      return false;
  }
}

}  // namespace

accept_result accept_client(const socket_handle& listener) {
  accept_result result;
  sockaddr_in address{};
  int length = sizeof address;
  SOCKET client = accept(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
  if (client == INVALID_SOCKET) {
    result.error = WSAGetLastError();
    // WSAEMFILE, WSAENOBUFS or stranger: the listener stays readable, so trying
    // again at once would only spin.
    result.status = client_went_away(result.error) ? accept_status::nobody : accept_status::failed;
    return result;
  }
  result.client = socket_handle(client);
  u_long non_blocking = 1;
  ioctlsocket(client, FIONBIO, &non_blocking);  // cannot fail on a socket we hold
  result.status = accept_status::accepted;
  result.peer = peer_address(address);
  return result;
}

long receive(socket_id sock, std::span<char> buffer) {
  return recv(sock, buffer.data(), static_cast<int>(buffer.size()), 0);
}

void send_text(socket_id sock, std::string_view text) {
  if (sock == no_socket) return;
  int sent = send(sock, text.data(), static_cast<int>(text.size()), 0);
  (void)sent;  // a reply that cannot go out is lost; the client asked and left
}

}  // namespace net
