#include "platform/privileges.h"

namespace platform {

// Nothing to give up: Windows lets any account listen on port 113, so the service
// is never started with more than its user's own rights, and nothing is dropped.
int drop_privileges() {
  return 0;
}

std::string account_privilege_notice(std::string_view /*program*/) {
  return "";
}

}  // namespace platform
