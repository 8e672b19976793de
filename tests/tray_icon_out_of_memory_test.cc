// The tray icon with no memory left to take: every operator new of this test
// program fails while a test says so, as it would once the heap is exhausted.
// The icon is served here exactly as the service's waits serve it (its blocking
// hook), on a private session bus (bus_fixture.h). Whatever the icon cannot do
// then, no exception may leave it: thrown through sd-bus's C callbacks or out of
// the hook, it would end the service.
#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <string>

#include "bus_fixture.h"
#include "desktop/tray_icon_sdbus.h"

namespace {

bool allocations_fail = false;

}  // namespace

void* operator new(std::size_t size) {
  if (allocations_fail) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

#include "free_backed_delete.h"

namespace {

using bus_fixture::bus_observer;
using bus_fixture::item_name_of;
using bus_fixture::private_bus;
using namespace std::chrono_literals;

// While it lives, no memory can be had through operator new.
class memory_exhausted {
 public:
  memory_exhausted() { allocations_fail = true; }
  memory_exhausted(const memory_exhausted&) = delete;
  memory_exhausted& operator=(const memory_exhausted&) = delete;
  ~memory_exhausted() { allocations_fail = false; }
};

class TrayIconOutOfMemory : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.started()) << bus.failure();
    ASSERT_TRUE(observer.connected()) << observer.last_error();
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(desktop::tray_icon_add("alice"));
    hook = desktop::tray_icon_pump();
    ASSERT_EQ(serve_icon_until([this] { return observer.name_has_owner(item) == true; }, 10s), "");
    ASSERT_EQ(observer.name_has_owner(item), true) << observer.last_error();
  }

  void TearDown() override { desktop::tray_icon_delete(); }

  // Serves the icon as the service's waits do, with no memory to be had, until
  // done() or limit passes; between rounds, the test's own connection (if any)
  // is served with memory. What an exception that escaped the icon said, or "".
  std::string serve_icon_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                               sd_bus* own = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      try {
        memory_exhausted exhausted;
        net::blocking_hook::watch watch = hook.prepare();
        pollfd ready[2] = {{watch.descriptor, watch.events, 0}, {own ? sd_bus_get_fd(own) : -1, POLLIN, 0}};
        poll(ready, 2, 20);
        hook.serve();
      } catch (const std::exception& escaped) {
        return escaped.what();
      }
      while (own != nullptr && sd_bus_process(own, nullptr) > 0) {
      }
    }
    return "";
  }

  private_bus bus;
  bus_observer observer{bus};
  const std::string item = item_name_of(getpid());
  net::blocking_hook hook;
};

// The images a reply to Get IconPixmap carried; nothing for an error.
std::optional<int> image_count(sd_bus_message* reply) {
  if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_enter_container(reply, 'v', "a(iiay)") < 0 ||
      sd_bus_message_enter_container(reply, 'a', "(iiay)") < 0) {
    return std::nullopt;
  }
  int images = 0;
  while (sd_bus_message_skip(reply, "(iiay)") > 0) ++images;
  return images;
}

TEST_F(TrayIconOutOfMemory, AHostAskingForTheIconGetsItsPixels) {
  bus_fixture::connection host(bus.address());
  ASSERT_TRUE(host.connected()) << host.failure();
  std::optional<std::optional<int>> answer;  // none until the reply comes
  auto on_reply = [](sd_bus_message* reply, void* into, sd_bus_error*) {
    *static_cast<std::optional<std::optional<int>>*>(into) = image_count(reply);
    return 0;
  };
  ASSERT_GE(sd_bus_call_method_async(host.get(), nullptr, item.c_str(), bus_fixture::item_path,
                                     "org.freedesktop.DBus.Properties", "Get", on_reply, &answer, "ss",
                                     bus_fixture::item_interface, "IconPixmap"),
            0);

  EXPECT_EQ(serve_icon_until([&answer] { return answer.has_value(); }, 10s, host.get()), "");
  ASSERT_TRUE(answer) << "no reply";
  EXPECT_EQ(*answer, 6) << "the icon at every size";
}

// The bus goes away; the icon tries again to reach it 30 s later, with nothing
// to spare by then.
TEST_F(TrayIconOutOfMemory, TryingAgainAfterTheBusWentAwayTakesNoMemory) {
  bus.stop();
  EXPECT_EQ(serve_icon_until([] { return false; }, 32s), "");
}

}  // namespace
