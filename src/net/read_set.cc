// The read set is the same on every platform; only the wait that fills in its
// marks belongs to one (wait_linux.cc, wait_win32.cc).
#include <algorithm>

#include "net/wait.h"

namespace net {

bool read_set::add(socket_id sock) {
  if (full()) return false;
  sockets_[count_] = sock;
  readable_[count_] = false;
  ++count_;
  return true;
}

bool read_set::contains(socket_id sock) const {
  const socket_id* end = sockets_.data() + count_;
  return std::find(sockets_.data(), end, sock) != end;
}

bool read_set::is_readable(socket_id sock) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if (sockets_[i] == sock) return readable_[i];
  }
  return false;
}

}  // namespace net
