// The sockets the ident service runs on: an owning handle, the listening socket,
// accepting clients, reading and replying. Portable declarations; each platform's
// implementation lives in files named for it (socket_linux.cc, listener_win32.cc...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "net/ip_address.h"

namespace net {

// A socket as the platform names it: a descriptor on POSIX, an unsigned handle
// in Winsock, where the value that names no socket is the largest.
#ifdef _WIN32
using socket_id = std::uintptr_t;
inline constexpr socket_id no_socket = ~socket_id{0};
#else
using socket_id = int;
inline constexpr socket_id no_socket = -1;
#endif

// Owns one socket and closes it when destroyed. Move-only.
class socket_handle {
 public:
  socket_handle() = default;
  explicit socket_handle(socket_id id) : id_(id) {}
  socket_handle(socket_handle&& other) noexcept : id_(other.release()) {}
  socket_handle& operator=(socket_handle&& other) noexcept {
    if (this != &other) {
      close();
      id_ = other.release();
    }
    return *this;
  }
  socket_handle(const socket_handle&) = delete;
  socket_handle& operator=(const socket_handle&) = delete;
  ~socket_handle() { close(); }

  socket_id get() const { return id_; }
  bool valid() const { return id_ != no_socket; }
  socket_id release() {
    socket_id id = id_;
    id_ = no_socket;
    return id;
  }
  void close();  // the platform's own call

 private:
  socket_id id_ = no_socket;
};

// The system's text for an error code.
std::string error_text(int error_code);

// The local host name; empty when the system gives none.
std::string host_name();

enum class listen_step {
  done,
  socket,
  bind,
  listen,
  handed_over,  // the service manager handed over sockets that cannot be used
};
// Why a step failed, in terms the platform's advice can be given in.
enum class listen_reason { other, permission_denied, address_in_use };
struct listen_result {
  listen_step failed_step = listen_step::done;  // done when the listener is ready
  listen_reason reason = listen_reason::other;
  int error = 0;                                // the system's code for the failed step; 0 when no call failed
  std::string problem;                          // handed_over: what is wrong with what was handed over
  socket_handle listener;
};
// A TCP listener on every local address, IPv6 and IPv4 alike, or on every IPv4
// address where the system has no IPv6 (and on Windows, whose Windows Sockets 1.1
// knows IPv4 alone). Port 0 picks a free port (tests). The listener is
// non-blocking, so a client that resets between the wait and the accept can never
// leave accept stuck.
listen_result open_listener(std::uint16_t port, int backlog);
// The listener the service runs on: the one listening TCP socket a service
// manager handed over when the process was started that way (the port is then
// the manager's choice), else one of our own on the port, as open_listener makes
// it. Handed-over sockets that are not exactly one listening TCP socket fail.
listen_result service_listener(std::uint16_t port, int backlog);
// Advice worth a line for a user who cannot get the listener for that reason: how
// to let the program bind port 113, or how to find who holds it. Empty when there
// is none. The program's name is as it was started.
std::string listen_hint(listen_reason reason, std::string_view program);
// The port a listener is bound to.
std::uint16_t local_port(const socket_handle& listener);

enum class accept_status {
  accepted,  // client and peer are set
  nobody,    // the client went away before it could be accepted, or none was waiting
  failed,    // out of descriptors or memory: try again later, not at once
};
struct accept_result {
  accept_status status = accept_status::nobody;
  int error = 0;
  // Blocking on POSIX, like every client socket there. Non-blocking on Windows,
  // where waiting on a socket makes it so anyway; either way it is read only when
  // the wait has found it readable.
  socket_handle client;
  ip_address peer;
};
accept_result accept_client(const socket_handle& listener);

// Reads what is there, up to buffer.size() bytes: the count read, 0 when the peer
// has closed, below 0 on error.
long receive(socket_id sock, std::span<char> buffer);

// Sends the whole text in one call and does not look at the result. Never blocks
// and never raises SIGPIPE: a client that stops reading or goes away cannot stall
// or kill the service.
void send_text(socket_id sock, std::string_view text);

}  // namespace net
