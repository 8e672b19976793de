// The least an ident server can do, as a yardstick for the real ones: epoll,
// non-blocking sockets, every pending client accepted at once, each line
// answered in Wrenfold's reply format, then the connection closed. It checks
// nothing about the ports beyond their range and keeps no log.
//
//   epoll_responder [--port 113] [--userid alice] [--osname UNIX]
//
// It listens on all IPv4 addresses with the backlog Wrenfold uses (20) and ends
// by itself after an hour (SIGALRM), so a forgotten one does not linger.
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int listen_backlog = 20;
constexpr std::size_t line_capacity = 1019;
constexpr unsigned lifetime_seconds = 3600;

struct client_line {
  std::size_t length = 0;
  char bytes[line_capacity + 1] = {};
};

std::string answer(client_line& line, const std::string& user_id, const std::string& os_name) {
  line.bytes[line.length] = '\0';
  // strtol reads much as Wrenfold does; a line without a comma is 0, 0.
  const char* comma = std::strchr(line.bytes, ',');
  const long local = comma != nullptr ? std::strtol(line.bytes, nullptr, 10) : 0;
  const long remote = comma != nullptr ? std::strtol(comma + 1, nullptr, 10) : 0;
  char reply[1200];
  if (local >= 1 && local <= 65535 && remote >= 1 && remote <= 65535) {
    std::snprintf(reply, sizeof reply, "%ld, %ld : USERID : %s : %s\r\n", local, remote, os_name.c_str(),
                  user_id.c_str());
  } else {
    std::snprintf(reply, sizeof reply, "%ld, %ld : ERROR : INVALID-PORT\r\n", local, remote);
  }
  return reply;
}

int open_listener(std::uint16_t port) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, listen_backlog) != 0) {
    std::perror("epoll_responder: listen");
    std::exit(1);
  }
  return listener;
}

class responder {
 public:
  responder(int listener, std::string user_id, std::string os_name)
      : listener_(listener), epoll_(epoll_create1(EPOLL_CLOEXEC)), user_id_(std::move(user_id)),
        os_name_(std::move(os_name)) {
    watch(listener_);
  }

  [[noreturn]] void serve() {
    epoll_event events[256];
    while (true) {
      int ready = epoll_wait(epoll_, events, 256, -1);
      for (int i = 0; i < ready; ++i) {
        if (events[i].data.fd == listener_) {
          accept_all();
        } else {
          read_client(events[i].data.fd);
        }
      }
    }
  }

 private:
  void watch(int fd) {
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.fd = fd;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &interest);
  }

  void accept_all() {
    while (true) {
      int client = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) return;
      if (static_cast<std::size_t>(client) >= lines_.size()) lines_.resize(static_cast<std::size_t>(client) + 64);
      lines_[static_cast<std::size_t>(client)].length = 0;
      watch(client);
    }
  }

  void read_client(int fd) {
    char buffer[1024];
    ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (count <= 0 || take_bytes(fd, lines_[static_cast<std::size_t>(fd)], buffer, static_cast<std::size_t>(count))) {
      close(fd);  // also leaves the epoll set
    }
  }

  // True once the client is done with: answered, or over-long (closed without a word).
  bool take_bytes(int fd, client_line& line, const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const char byte = bytes[i];
      if (byte == '\r' || byte == '\n' || byte == '\0') {
        std::string reply = answer(line, user_id_, os_name_);
        send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        return true;
      }
      if (line.length == line_capacity) return true;
      line.bytes[line.length++] = byte;
    }
    return false;
  }

  int listener_;
  int epoll_;
  std::string user_id_;
  std::string os_name_;
  std::vector<client_line> lines_;
};

}  // namespace

int main(int argc, char** argv) {
  unsigned long port = 113;
  std::string user_id = "alice";
  std::string os_name = "UNIX";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view name = argv[i];
    if (name == "--port") port = std::strtoul(argv[i + 1], nullptr, 10);
    else if (name == "--userid") user_id = argv[i + 1];
    else if (name == "--osname") os_name = argv[i + 1];
    else argc = 0;
  }
  if (argc % 2 == 0 || port == 0 || port > 65535) {
    std::fputs("usage: epoll_responder [--port P] [--userid U] [--osname O]\n", stderr);
    return 2;
  }
  alarm(lifetime_seconds);
  responder(open_listener(static_cast<std::uint16_t>(port)), user_id, os_name).serve();
}
