// Where the desktop finds its session bus, and the addresses it refuses to use.
#include "desktop/bus_address_sdbus.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

// Each row gives the bus variable and the runtime directory, either possibly unset, and the
// address expected; an empty expected address means refusal. A bus variable set to "" falls back
// to the runtime directory just as an unset one does. A list is refused whole when any of its
// addresses is not a unix one.
TEST(SessionBusAddress, TakesUnixAddressesOnly) {
  using desktop::session_bus_address;
  struct example {
    const char* what;
    std::optional<std::string_view> bus_address;
    std::optional<std::string_view> runtime_directory;
    std::string address;
  };
  const example examples[] = {
      {"the session's own", "unix:path=/run/user/1000/bus", "/run/user/1000", "unix:path=/run/user/1000/bus"},
      {"abstract socket", "unix:abstract=/tmp/dbus-x", std::nullopt, "unix:abstract=/tmp/dbus-x"},
      {"a list of unix ones", "unix:path=/a;unix:path=/b", std::nullopt, "unix:path=/a;unix:path=/b"},
      {"unset: the runtime directory's", std::nullopt, "/run/user/1000", "unix:path=/run/user/1000/bus"},
      {"empty: the runtime directory's", "", "/run/user/1000", "unix:path=/run/user/1000/bus"},
      {"nothing at all", std::nullopt, std::nullopt, ""},
      {"relative runtime directory", std::nullopt, "run/user", ""},
      {"a program to run", "unixexec:path=/bin/sh,argv1=-c", "/run/user/1000", ""},
      {"over the network", "tcp:host=example.org,port=1234", "/run/user/1000", ""},
      {"a unix one, then a program", "unix:path=/a;unixexec:path=/bin/sh", std::nullopt, ""},
  };
  for (const example& e : examples) {
    // The row's description goes into the failure message, so a failing row names itself.
    EXPECT_EQ(session_bus_address(e.bus_address, e.runtime_directory), e.address) << e.what;
  }
}

}  // namespace
