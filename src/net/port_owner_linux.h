// Who holds a TCP port, as far as any account can tell without privileges:
// /proc/net/tcp and tcp6 name the account that opened each listening socket,
// though not the process. Used only to explain a port that is taken.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

// The account (uid) of the listening socket on local port `port` in a table laid
// out as /proc/net/tcp or /proc/net/tcp6 are, or nothing when none listens there.
// Lines that do not read as table rows are passed over.
std::optional<unsigned long> listening_account(std::string_view table, std::uint16_t port);

// Where the evidence is; tests point these at fixtures of their own.
struct port_owner_sources {
  std::string ipv6_table = "/proc/net/tcp6";
  std::string ipv4_table = "/proc/net/tcp";
  // Present when the administrator has turned the system service on
  // (`systemctl enable wrenfold.socket`).
  std::string system_socket_enabled = "/etc/systemd/system/sockets.target.wants/wrenfold.socket";
};

// True when the port is held by root and the system service's socket is turned
// on: then systemd holds it for wrenfold.socket. Any other ident server run by
// root passes for it only where the administrator also turned that socket on.
// Reads local files only, so it never waits on anyone.
bool system_socket_holds_port(std::uint16_t port, const port_owner_sources& sources = {});

}  // namespace net
