#include "platform/descriptor_limit.h"

namespace platform {

// Windows sets no per-process limit on sockets and files worth raising: every
// client fits.
client_room make_room_for_clients(const descriptor_needs& needs) {
  return {.clients = needs.clients};
}

}  // namespace platform
