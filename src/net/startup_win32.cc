// Windows Sockets asked for version 1.1, the version the service is written to,
// and nothing else: a library that cannot start, or grants another version, ends
// the start-up.
#include <winsock2.h>

#include "net/resolver.h"
#include "net/startup.h"
#include "net/startup_win32.h"
#include "net/wake_win32.h"

namespace net {
namespace {

bool started = false;

}  // namespace

namespace win32 {

startup_result startup_asking_for(unsigned char major, unsigned char minor) {
  if (started) return {};
  WSADATA granted{};
  if (int error = WSAStartup(MAKEWORD(major, minor), &granted); error != 0) {
    return {startup_failure::library_unavailable, error};
  }
  if (LOBYTE(granted.wVersion) != 1 || HIBYTE(granted.wVersion) != 1) {
    WSACleanup();
    return {startup_failure::wrong_version, 0};
  }
  if (int error = open_wait_events(); error != 0) {
    WSACleanup();
    return {startup_failure::library_unavailable, error};
  }
  start_resolver();  // nothing to start: the lookups use the system's resolver
  started = true;
  return {};
}

}  // namespace win32

startup_result startup() {
  return win32::startup_asking_for(1, 1);
}

void cleanup() {
  if (!started) return;
  stop_resolver();
  win32::close_wait_events();
  WSACleanup();
  started = false;
}

}  // namespace net
