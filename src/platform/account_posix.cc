/*
 * Looks up the effective user's password entry with getpwuid_r and returns its login name, or
 * nothing when the lookup fails.
 */
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/account.h"

namespace platform {

std::optional<std::string> login_name() {
  std::vector<char> buffer(1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
    // From 1024 bytes the buffer grows fourfold (4096, 16384 and so on); at 1 MiB a further ERANGE
    // returns nothing.
    if (error == ERANGE && buffer.size() < (1u << 20)) {  // a long entry: try a bigger buffer
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (error != 0 || found == nullptr) return std::nullopt;
    return std::string(found->pw_name);
  }
}

}  // namespace platform
