// The Windows side of the tests' fixtures: scratch directories, a TCP client on
// loopback and connected socket pairs over Windows Sockets. Windows has no
// socketpair, so a pair is two ends of a loopback TCP connection. Included
// through test_support.h; the network layer must have been started
// (net::startup) before any socket is made.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "net/socket.h"

namespace test_support {

// The scratch directories of the running test get names of their own that are
// the same each time the test runs: on Windows a death test's child runs the
// test again from its start, and must find the directories of its parent.
inline std::filesystem::path next_scratch_directory() {
  static const testing::TestInfo* test = nullptr;
  static int made_for_this_test = 0;
  const testing::TestInfo* current = testing::UnitTest::GetInstance()->current_test_info();
  if (current != test) {
    test = current;
    made_for_this_test = 0;
  }
  std::string name = "wrenfold-test-";
  if (current != nullptr) name += std::string(current->test_suite_name()) + "-" + current->name() + "-";
  name += std::to_string(made_for_this_test++);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
  }
  return std::filesystem::temp_directory_path() / name;
}

// A path in a fresh scratch directory, removed with everything in it at the end.
// A death test's child takes its parent's directory afresh; the parent made it
// for the child, and reads what the child left there.
class scratch_file {
 public:
  explicit scratch_file(std::string_view name = "wrenfold.log") {
    const std::filesystem::path directory = next_scratch_directory();
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);  // left by a run that was killed
    std::filesystem::create_directories(directory);
    directory_ = directory.string();
    path_ = (directory / std::string(name)).string();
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

// Whether the socket has something to read within limit_ms (a close or a reset included).
inline bool readable_within(net::socket_id sock, int limit_ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(sock, &set);
  timeval limit{limit_ms / 1000, (limit_ms % 1000) * 1000};
  return select(0, &set, nullptr, nullptr, &limit) > 0;
}

inline sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A connected TCP client socket to 127.0.0.1, closed at the end. Windows Sockets
// 1.1 knows IPv4 alone, and so does the service's listener on Windows.
class client {
 public:
  explicit client(std::uint16_t port) {
    sock_ = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback_address(port);
    connected_ = sock_ != INVALID_SOCKET &&
                 connect(sock_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  client(const client&) = delete;
  client& operator=(const client&) = delete;
  client(client&& other) noexcept : sock_(other.sock_), connected_(other.connected_) { other.sock_ = INVALID_SOCKET; }
  ~client() { close(); }

  bool connected() const { return connected_; }
  net::socket_id fd() const { return sock_; }
  void send(std::string_view bytes) const { ::send(sock_, bytes.data(), static_cast<int>(bytes.size()), 0); }
  void close() {
    if (sock_ != INVALID_SOCKET) closesocket(sock_);
    sock_ = INVALID_SOCKET;
  }
  // Closes with a reset instead of a FIN: the server's next read fails.
  void reset() {
    linger hard{1, 0};
    setsockopt(sock_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    close();
  }
  // Everything the server sends until it closes, or until nothing comes for limit_ms.
  std::string receive_all(int limit_ms = 2000) const {
    std::string got;
    char buffer[2048];
    while (readable_within(sock_, limit_ms)) {
      int n = ::recv(sock_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // True when the server has closed the connection (a read returns 0 or fails).
  bool closed_by_server(int limit_ms = 2000) const {
    if (!readable_within(sock_, limit_ms)) return false;
    char byte;
    return ::recv(sock_, &byte, 1, MSG_PEEK) <= 0;
  }

 private:
  SOCKET sock_ = INVALID_SOCKET;
  bool connected_ = false;
};

// Both ends of a connected stream: `ours` for the code under test, `theirs` for
// the test to watch, which never blocks a read. Each is closed by whoever ends
// up owning it.
struct raw_socket_pair {
  net::socket_id ours = net::no_socket;
  net::socket_id theirs = net::no_socket;
};

inline raw_socket_pair make_raw_socket_pair() {
  SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback_address(0);
  int length = sizeof address;
  if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  raw_socket_pair pair;
  pair.theirs = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(pair.theirs, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::abort();
  pair.ours = accept(listener, nullptr, nullptr);
  closesocket(listener);
  if (pair.ours == INVALID_SOCKET) std::abort();
  u_long non_blocking = 1;
  ioctlsocket(pair.theirs, FIONBIO, &non_blocking);
  return pair;
}

inline void close_socket(net::socket_id sock) {
  closesocket(sock);
}

// Everything there is to read from the socket now, without waiting for more.
inline std::string read_available(net::socket_id sock) {
  std::string got;
  char buffer[4096];
  while (readable_within(sock, 0)) {
    int n = ::recv(sock, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// True when the peer of the socket has closed its end: a read sees the end of the stream.
inline bool peer_closed(net::socket_id sock) {
  char byte;
  return readable_within(sock, 0) && ::recv(sock, &byte, 1, 0) == 0;
}

// True while the socket is still open in this process.
inline bool socket_open(net::socket_id sock) {
  int type = 0;
  int length = sizeof type;
  return getsockopt(sock, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0 ||
         WSAGetLastError() != WSAENOTSOCK;
}

}  // namespace test_support
