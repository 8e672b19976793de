// The POSIX side of the tests' fixtures: scratch directories, a TCP client on
// loopback, connected socket pairs, and counting open descriptors. Included
// through test_support.h.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>


namespace test_support {

// A path in a fresh scratch directory, removed with everything in it at the end.
class scratch_file {
 public:
  explicit scratch_file(std::string_view name = "wrenfold.log") {
    char pattern[] = "/tmp/wrenfold-test-XXXXXX";
    directory_ = mkdtemp(pattern);
    path_ = directory_ + "/" + std::string(name);
  }
  scratch_file(const scratch_file&) = delete;
  scratch_file& operator=(const scratch_file&) = delete;
  ~scratch_file() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  const std::string& path() const { return path_; }
  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
  std::string path_;
};

// A connected TCP client socket to a numeric address on this machine, 127.0.0.1
// unless told otherwise ("::1" for IPv6), closed at the end. An IPv4 client may
// come from a source address of its own choosing: all of 127/8 is this machine's,
// so a test has as many distinct clients as it likes.
class client {
 public:
  explicit client(std::uint16_t port, const char* host = "127.0.0.1", const char* ipv4_source = nullptr) {
    sockaddr_in ipv4{};
    sockaddr_in6 ipv6{};
    if (inet_pton(AF_INET, host, &ipv4.sin_addr) == 1) {
      ipv4.sin_family = AF_INET;
      ipv4.sin_port = htons(port);
      connect_to(reinterpret_cast<const sockaddr*>(&ipv4), sizeof ipv4, ipv4_source);
    } else if (inet_pton(AF_INET6, host, &ipv6.sin6_addr) == 1) {
      ipv6.sin6_family = AF_INET6;
      ipv6.sin6_port = htons(port);
      connect_to(reinterpret_cast<const sockaddr*>(&ipv6), sizeof ipv6);
    }
  }
  client(const client&) = delete;
  client& operator=(const client&) = delete;
  client(client&& other) noexcept : fd_(other.fd_), connected_(other.connected_) { other.fd_ = -1; }
  ~client() { close(); }

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void send(std::string_view bytes) const { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes with a reset instead of a FIN: the server's next read fails.
  void reset() {
    linger hard{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close();
  }
  // Everything the server sends until it closes, or until nothing comes for limit_ms.
  std::string receive_all(int limit_ms = 2000) const {
    std::string got;
    char buffer[2048];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, limit_ms) <= 0) break;
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // True when the server has closed the connection (a read returns 0 or fails).
  bool closed_by_server(int limit_ms = 2000) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, limit_ms) <= 0) return false;
    char byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK) <= 0;
  }

 private:
  void connect_to(const sockaddr* address, socklen_t length, const char* ipv4_source = nullptr) {
    fd_ = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (ipv4_source != nullptr) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      if (inet_pton(AF_INET, ipv4_source, &source.sin_addr) != 1 ||
          ::bind(fd_, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
        return;
      }
    }
    connected_ = ::connect(fd_, address, length) == 0;
  }

  int fd_ = -1;
  bool connected_ = false;
};

// Both ends of a connected stream: `ours` for the code under test, `theirs` for
// the test to watch. Each is closed by whoever ends up owning it.
struct raw_socket_pair {
  int ours = -1;
  int theirs = -1;
};

inline raw_socket_pair make_raw_socket_pair() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  return {ends[0], ends[1]};
}

inline void close_socket(int sock) {
  ::close(sock);
}

// Everything there is to read from the socket now, without waiting for more.
inline std::string read_available(int sock) {
  std::string got;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(sock, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// True when the peer of the socket has closed its end: a read sees the end of the stream.
inline bool peer_closed(int sock) {
  char byte;
  return ::recv(sock, &byte, 1, MSG_DONTWAIT) == 0;
}

// True while the socket is still open in this process.
inline bool socket_open(int sock) {
  return ::fcntl(sock, F_GETFD) != -1 || errno != EBADF;
}

// How many descriptors the process has open: a leak shows up as growth.
inline int open_descriptor_count() {
  int count = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) ++count;
  }
  return count;
}

}  // namespace test_support
