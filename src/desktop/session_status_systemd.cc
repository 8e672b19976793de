#include "desktop/session_status_systemd.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/format.h"
#include "desktop/tooltip.h"
#include "net/socket.h"

namespace desktop {
namespace {

// The longest message: "READY=1\nSTATUS=" and a tooltip's text.
constexpr std::size_t status_message_limit = 15 + tooltip_limit;

struct manager_address {
  sockaddr_un address{};
  socklen_t length = 0;
};

// Where NOTIFY_SOCKET says the service manager listens: an absolute path, or
// "@name" in the abstract namespace. Anything else is none of ours.
//
// getenv, not secure_getenv: a binary given the capability to bind port 113
// runs in secure-execution mode and must still reach its manager. The
// capability lends nothing here: a datagram to a path is allowed or refused by
// the same account that could send it without us.
std::optional<manager_address> notify_socket_address() {
  const char* value = std::getenv("NOTIFY_SOCKET");
  if (value == nullptr || (value[0] != '/' && value[0] != '@')) return std::nullopt;
  const std::size_t size = std::strlen(value);
  manager_address manager;
  // A path keeps its terminating NUL; an abstract name is counted exactly.
  if (size >= sizeof manager.address.sun_path) return std::nullopt;
  manager.address.sun_family = AF_UNIX;
  std::memcpy(manager.address.sun_path, value, size);
  if (value[0] == '@') manager.address.sun_path[0] = '\0';
  manager.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size + (value[0] == '/' ? 1 : 0));
  return manager;
}

// Each message is news, never a duty: one the manager cannot take at once (it
// reads slowly, or not at all) is dropped, and the next carries the newer
// status. Waiting would stall every client, and the stop too. A socket of its
// own for each message, as sd_notify makes: nothing to keep between messages.
const std::optional<manager_address>& service_manager() {
  static const std::optional<manager_address> manager = notify_socket_address();
  return manager;
}

void send_to_manager(std::string_view message) {
  const std::optional<manager_address>& manager = service_manager();
  if (!manager) return;
  net::socket_handle sender(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sender.valid()) return;
  sendto(sender.get(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
         reinterpret_cast<const sockaddr*>(&manager->address), manager->length);
}

// Each line of a notification is one assignment: a line break in the status
// would let a user ID forge others.
void notify(std::string_view prefix, std::string_view status) {
  char message[status_message_limit + 1];
  std::string_view text = format_into(message, "%.*s%.*s", static_cast<int>(prefix.size()), prefix.data(),
                                      static_cast<int>(status.size()), status.data());
  std::replace(message + std::min(prefix.size(), text.size()), message + text.size(), '\n', ' ');
  send_to_manager(text);
}

}  // namespace

bool service_manager_listens() {
  return service_manager().has_value();
}

void report_ready(std::string_view status) {
  notify("READY=1\nSTATUS=", status);
}

void report_status(std::string_view status) {
  notify("STATUS=", status);
}

void report_stopping() {
  send_to_manager("STOPPING=1");
}

}  // namespace desktop
