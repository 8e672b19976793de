// What the tests of the POSIX socket layer share: a connected pair of socket
// handles, a call that must come back in time, and the descriptor limit put back
// as it was.
#pragma once

#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "net/socket.h"

namespace test_support {

using namespace std::chrono_literals;

// How soon a cut-short wait, or a call that must not block, has to come back.
inline constexpr auto promptly = 3s;

// Both ends of a connected local stream: one to wait on, one to play the client.
struct socket_pair {
  net::socket_handle ours;
  net::socket_handle theirs;
};

inline socket_pair make_socket_pair() {
  int ends[2] = {-1, -1};
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  return {net::socket_handle(ends[0]), net::socket_handle(ends[1])};
}

inline void write_byte(const net::socket_handle& sock) {
  ASSERT_EQ(::send(sock.get(), "x", 1, MSG_NOSIGNAL), 1);
}

// Runs call on a thread of its own. When it has not returned within the limit,
// rescue() runs to set it free, so that a failing test ends instead of hanging.
inline bool returns_within(std::chrono::milliseconds limit, const std::function<void()>& call,
                    const std::function<void()>& rescue) {
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  std::thread worker([&] {
    call();
    finished.set_value();
  });
  bool in_time = done.wait_for(limit) == std::future_status::ready;
  if (!in_time) rescue();
  worker.join();
  return in_time;
}

// Puts the process's descriptor limit back as it was when the test ends.
class descriptor_limit {
 public:
  descriptor_limit() { getrlimit(RLIMIT_NOFILE, &saved_); }
  descriptor_limit(const descriptor_limit&) = delete;
  descriptor_limit& operator=(const descriptor_limit&) = delete;
  ~descriptor_limit() { setrlimit(RLIMIT_NOFILE, &saved_); }

  rlim_t hard() const { return saved_.rlim_max; }
  rlim_t soft() const { return saved_.rlim_cur; }
  bool set_soft(rlim_t soft) const {
    rlimit changed = saved_;
    changed.rlim_cur = soft;
    return setrlimit(RLIMIT_NOFILE, &changed) == 0;
  }

 private:
  rlimit saved_{};
};

}  // namespace test_support
