// Internal to the Windows network layer: start-up asking for a version of
// Windows Sockets other than 1.1, which reaches the refusals a real machine
// would give only with a broken or foreign winsock.dll.
#pragma once

#include "net/startup.h"

namespace net::win32 {

startup_result startup_asking_for(unsigned char major, unsigned char minor);

}  // namespace net::win32
