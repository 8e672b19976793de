#include "platform/account.h"

#include <windows.h>

namespace platform {

// The name the account logs on with, in the system's ANSI code page, as the
// tooltip and the replies use it. A name that does not fit 512 characters with
// its terminator counts as none, and the settings fall back to USER.
std::optional<std::string> login_name() {
  constexpr DWORD buffer_size = 512;
  char name[buffer_size];
  DWORD size = buffer_size;
  if (!GetUserNameA(name, &size) || size == 0) return std::nullopt;
  return std::string(name, size - 1);  // size counts the terminator
}

}  // namespace platform
