/*
 * Runs a private dbus-daemon for tests and the sd-bus clients that talk to it. private_bus writes
 * a permissive configuration into a scratch directory, forks the daemon and waits for it to print
 * its address. Each client type then opens its own connection to that address. Nothing runs in the
 * background: a connection's traffic is handled only inside serve_until, events_until_gone or a
 * blocking call, so the watcher sees an item's registration only while the test waits on it.
 * Errors are kept as text in a failure or last_error member rather than thrown, and most calls on
 * a client that did not connect return without touching the bus.
 */
#include "bus_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace bus_fixture {

namespace {

using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Object path where the watcher's vtable is registered and from which its
// StatusNotifierItemRegistered signal is emitted.
constexpr const char* watcher_path = "/StatusNotifierWatcher";
// A call of the test's that gets no answer fails the test instead of hanging it.
constexpr std::uint64_t call_limit_microseconds = 5'000'000;

// Builds "what: reason". The reason is the D-Bus error's name and message when one is set,
// otherwise strerror of the negated result, because sd-bus reports failures as negative errno
// values. For example, result -12 gives the text for ENOMEM.
std::string failure_text(const char* what, int result, const sd_bus_error* error = nullptr) {
  std::string text = std::string(what) + ": ";
  if (error != nullptr && sd_bus_error_is_set(error)) return text + error->name + ": " + error->message;
  return text + std::strerror(-result);
}

// Every account may connect (the item may run as another one than the test) and
// do anything, as on a desktop session bus, within a desktop session bus's
// limits (Debian's session.conf). The daemon's own defaults are far tighter:
// they refuse most of a client's calls when thousands are in flight, and drop a
// connection of the test's that sits unused for 30 seconds before its greeting
// is through.
std::string daemon_configuration(const std::string& socket_path, const daemon_limits& limits) {
  // The listen address is the scratch socket path, so the daemon creates the socket there. Only
  // max_incoming_bytes comes from limits; every other limit is fixed. EXTERNAL authentication
  // identifies each client by the account of its socket peer.
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path=" + socket_path + "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow user=\"*\"/>\n"
         "    <allow own=\"*\"/>\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "  </policy>\n"
         "  <limit name=\"max_incoming_bytes\">" + std::to_string(limits.max_incoming_bytes) + "</limit>\n"
         "  <limit name=\"max_outgoing_bytes\">1000000000</limit>\n"
         "  <limit name=\"max_message_size\">1000000000</limit>\n"
         "  <limit name=\"max_replies_per_connection\">50000</limit>\n"
         "  <limit name=\"max_match_rules_per_connection\">50000</limit>\n"
         "  <limit name=\"max_names_per_connection\">50000</limit>\n"
         "  <limit name=\"auth_timeout\">240000</limit>\n"
         "</busconfig>\n";
}

// Reads the line the daemon prints once it listens; "" when it ends first or limit passes.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  // The time left is recomputed before each poll, so several partial reads still stop at one
  // deadline. With limit 10s and 3s spent on a first chunk, the next poll waits at most 7s.
  const auto deadline = steady::now() + limit;
  std::string line;
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
    pollfd ready{fd, POLLIN, 0};
    // A timeout, a poll error or a deadline already past all give "", as do end of file and a read
    // error below. The caller treats "" as the daemon never listening.
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return "";
    char buffer[256];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return "";
    // Raw bytes are appended, including anything after the newline; the caller only checks for
    // emptiness.
    line.append(buffer, static_cast<std::size_t>(got));
  }
  return line;
}

}  // namespace

// Composes the name from the pid and a fixed instance number 1: pid 4242 gives
// org.kde.StatusNotifierItem-4242-1.
std::string item_name_of(pid_t pid) {
  return "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1";
}

// ---- connection ------------------------------------------------------------------

connection::connection(const std::string& address) {
  // Each setup step runs only while the previous one succeeded, so result ends as the first
  // failure's code, and only that failure is reported.
  sd_bus* bus = nullptr;
  int result = sd_bus_new(&bus);
  if (result >= 0) result = sd_bus_set_address(bus, address.c_str());
  // Bus-client mode makes sd_bus_start send Hello, so the connection gets a unique name other
  // peers can address.
  if (result >= 0) result = sd_bus_set_bus_client(bus, 1);
  // Every synchronous call on this connection gives up after call_limit_microseconds, which is
  // five seconds.
  if (result >= 0) result = sd_bus_set_method_call_timeout(bus, call_limit_microseconds);
  if (result >= 0) result = sd_bus_start(bus);
  if (result < 0) {
    failure_ = failure_text(("connecting to " + address).c_str(), result);
    // bus_ stays nullptr on failure. That is what connected() reports, and it makes serve_until
    // and the destructor leave the bus alone.
    sd_bus_unref(bus);
    return;
  }
  bus_ = bus;
}

connection::~connection() {
  // Flushing first sends anything still queued, such as asynchronous calls, before the connection
  // closes.
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

// done is tested before each round, so a condition that is already true returns without touching
// the bus. With no bus, done is only evaluated.
bool connection::serve_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  if (bus_ == nullptr) return done();
  const auto deadline = steady::now() + limit;
  while (!done()) {
    int result = sd_bus_process(bus_, nullptr);
    if (result < 0) {
      failure_ = failure_text("handling bus traffic", result);
      break;
    }
    if (result > 0) continue;  // there may be more waiting
    // Nothing was processed, so block in sd_bus_wait for new traffic, but never past the deadline.
    // This way limit bounds the whole loop, not each wait.
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - steady::now());
    if (left.count() <= 0) break;
    // The result is not checked: an early wake-up just leads to another round, which stops at the
    // deadline or on a processing error.
    sd_bus_wait(bus_, static_cast<std::uint64_t>(left.count()));
  }
  // done() is evaluated once more, so a processing error or a timeout still returns true if the
  // condition happened to be met.
  return done();
}

// ---- private_bus -----------------------------------------------------------------

private_bus::private_bus(daemon_limits limits) {
  // The item may run as another account: it must reach the socket in here.
  chmod(directory().c_str(), 0755);
  // The temporary ofstream is closed at the end of this statement, before the daemon that reads
  // the file is started.
  const std::string configuration_path = directory() + "/bus.conf";
  std::ofstream(configuration_path) << daemon_configuration(socket_.path(), limits);
  const std::string log_path = directory() + "/daemon.log";

  // execvp needs mutable char pointers. These strings outlive the fork, and argv[0] is looked up
  // on PATH.
  std::string configuration_option = "--config-file=" + configuration_path;
  // This option makes the daemon write its address to descriptor 3 once it listens; the parent
  // reads that line as the sign that it is ready.
  std::string address_option = "--print-address=3";
  std::string name = "dbus-daemon";
  std::string no_fork = "--nofork";
  char* argv[] = {name.data(), no_fork.data(), configuration_option.data(), address_option.data(), nullptr};

  int address_pipe[2];
  // O_CLOEXEC keeps both pipe ends out of the daemon, except through the descriptor 3 set up in
  // the child.
  if (pipe2(address_pipe, O_CLOEXEC) != 0) {
    failure_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  // The log takes the daemon's stdout and stderr. Its text goes into failure_ when the daemon
  // never reports its address.
  int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = fork();
  if (pid_ == 0) {
    // The child gets SIGKILL when the thread that forked it dies, so an aborted test leaves no
    // daemon running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    // The daemon writes its address to descriptor 3 once it listens.
    if (address_pipe[1] == 3) {
      fcntl(3, F_SETFD, 0);
    } else {
      dup2(address_pipe[1], 3);
    }
    execvp(argv[0], argv);
    // This is reached only when exec fails. _exit skips atexit handlers and the stdio buffers
    // duplicated by fork; 127 is the status a shell uses for a command it cannot run.
    _exit(127);
  }
  // The parent closes its copy of the write end. A daemon that dies before listening then gives
  // end of file, and read_line returns at once instead of waiting out ten seconds.
  close(address_pipe[1]);
  close(log);
  if (pid_ < 0) {
    failure_ = std::string("fork: ") + std::strerror(errno);
  } else if (read_line(address_pipe[0], 10s).empty()) {
    failure_ = "dbus-daemon did not start listening; it said: " + test_support::read_file(log_path);
  }
  close(address_pipe[0]);
}

private_bus::~private_bus() {
  stop();
}

void private_bus::stop() {
  // pid_ <= 0 covers both a failed fork and an earlier stop, so the destructor does nothing after
  // an explicit stop.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  kill(pid_, SIGCONT);  // a frozen daemon takes its SIGTERM only once thawed
  // Waiting reaps the daemon, so it no longer serves the socket once stop returns.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void private_bus::freeze() const {
  // Only a signal is sent; the daemon stays a child of the test, and stop still ends it.
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void private_bus::thaw() const {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

std::string private_bus::failure() const {
  return failure_;
}

// ---- status_notifier_watcher -----------------------------------------------------

namespace {

// Getter for IsStatusNotifierHostRegistered: every read yields true.
int get_true(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* /*property*/,
             sd_bus_message* reply, void* /*self*/, sd_bus_error* /*error*/) {
  return sd_bus_message_append(reply, "b", 1);
}

int get_protocol_version(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                         const char* /*property*/, sd_bus_message* reply, void* /*self*/, sd_bus_error* /*error*/) {
  // Getter for ProtocolVersion: every read yields 0.
  return sd_bus_message_append(reply, "i", 0);
}

}  // namespace

status_notifier_watcher::status_notifier_watcher(const private_bus& bus) : bus_(bus.address()) {
  // The vtable is static because sd-bus keeps a pointer to it for as long as the object is
  // registered. The method is unprivileged, so a caller under another account may invoke it. The
  // two const properties never change, while RegisteredStatusNotifierItems is read anew each time.
  static const sd_bus_vtable watcher_vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", on_register_item, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", get_registered_items, 0, 0),
      SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", get_true, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("ProtocolVersion", "i", get_protocol_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
      SD_BUS_VTABLE_END,
  };
  if (!bus_.connected()) {
    failure_ = bus_.failure();
    return;
  }
  // The object first, so that no call can come before it is there to take it.
  int result = sd_bus_add_object_vtable(bus_.get(), nullptr, watcher_path, watcher_name, watcher_vtable, this);
  // this is passed as userdata above, so the watcher must stay at its address while the connection
  // can still dispatch to it.
  if (result < 0) {
    failure_ = failure_text("adding the watcher object", result);
    return;
  }
  // Waits in line (no flags) if an earlier watcher's leaving is not yet through.
  result = sd_bus_request_name(bus_.get(), watcher_name, 0);
  // Any negative result becomes the failure. The object added above stays in place, but serving()
  // then reports false.
  if (result < 0) failure_ = failure_text("owning org.kde.StatusNotifierWatcher", result);
}

// Records the caller's unique name next to the service string it passed, emits the signal, and
// then sends an empty reply. If the argument cannot be read as a string, the negative code is
// returned, and sd-bus turns it into an error reply.
int status_notifier_watcher::on_register_item(sd_bus_message* call, void* self, sd_bus_error* /*error*/) {
  auto* watcher = static_cast<status_notifier_watcher*>(self);
  const char* service = nullptr;
  int result = sd_bus_message_read(call, "s", &service);
  if (result < 0) return result;
  const char* sender = sd_bus_message_get_sender(call);
  // A missing sender is stored as an empty string.
  watcher->registrations_.push_back({sender != nullptr ? sender : "", service});
  // The emit result is not checked; the item's call still succeeds, and the registration stays
  // recorded.
  sd_bus_emit_signal(watcher->bus_.get(), watcher_path, watcher_name, "StatusNotifierItemRegistered", "s", service);
  return sd_bus_reply_method_return(call, "");
}

// Builds the "as" value from every recorded service in arrival order, duplicates included. Once an
// append fails, the rest are skipped and that error is returned.
int status_notifier_watcher::get_registered_items(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                                                  const char* /*property*/, sd_bus_message* reply, void* self,
                                                  sd_bus_error* /*error*/) {
  auto* watcher = static_cast<status_notifier_watcher*>(self);
  int result = sd_bus_message_open_container(reply, 'a', "s");
  for (const registration& each : watcher->registrations_) {
    if (result >= 0) result = sd_bus_message_append(reply, "s", each.service.c_str());
  }
  if (result >= 0) result = sd_bus_message_close_container(reply);
  return result;
}

std::optional<status_notifier_watcher::registration> status_notifier_watcher::wait_for_registration(
    std::chrono::milliseconds limit) {
  // taken_ counts registrations already handed out, so each call returns the next unseen one. With
  // two recorded and taken_ 0, two calls return at once without serving the bus.
  if (!bus_.serve_until([this] { return registrations_.size() > taken_; }, limit)) return std::nullopt;
  return registrations_[taken_++];
}

// ---- name_release_monitor -----------------------------------------------------------

name_release_monitor::name_release_monitor(const private_bus& bus) {
  // From here on bus_ owns the connection, so every later failure still closes it.
  sd_bus* raw = nullptr;
  int result = sd_bus_new(&raw);
  if (result < 0) {
    failure_ = failure_text("sd_bus_new", result);
    return;
  }
  bus_.reset(raw);
  // In monitor mode sd-bus hands every message to us instead of answering it.
  if (result >= 0) result = sd_bus_set_monitor(raw, 1);
  if (result >= 0) result = sd_bus_set_address(raw, bus.address().c_str());
  if (result >= 0) result = sd_bus_set_bus_client(raw, 1);
  if (result >= 0) result = sd_bus_set_method_call_timeout(raw, call_limit_microseconds);
  if (result >= 0) result = sd_bus_start(raw);
  sd_bus_message* call = nullptr;
  if (result >= 0) {
    // BecomeMonitor turns this connection into a passive receiver of copies of matching traffic.
    // It takes a list of match rules and a flags word, here 0.
    result = sd_bus_message_new_method_call(raw, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
  }
  // The call is owned even when it is null or creation failed, so it is unreferenced on every
  // path.
  message_ptr owned_call(call);
  if (result >= 0) {
    // Two rules: ReleaseName calls to the daemon from any sender, and NameOwnerChanged signals.
    // Filtering by the watched connection happens in events_until_gone.
    result = sd_bus_message_append(call, "asu", 2,
                                   "type='method_call',interface='org.freedesktop.DBus',member='ReleaseName'",
                                   "type='signal',interface='org.freedesktop.DBus',member='NameOwnerChanged'", 0u);
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // A timeout of 0 means the connection's own default, the five seconds set above.
  if (result >= 0) result = sd_bus_call(raw, call, 0, &error, nullptr);
  if (result < 0) failure_ = failure_text("becoming a monitor", result, &error);
  // sd_bus_error_free accepts an error that was never set, so it runs on every path.
  sd_bus_error_free(&error);
}

// Each message is owned by message_ptr as soon as sd_bus_process hands it over, so it is released
// whichever branch follows.
std::vector<std::string> name_release_monitor::events_until_gone(const std::string& unique_name,
                                                                 std::chrono::milliseconds limit) {
  std::vector<std::string> events;
  const auto deadline = steady::now() + limit;
  bool gone = false;
  while (!gone && bus_ != nullptr) {
    sd_bus_message* raw = nullptr;
    int result = sd_bus_process(bus_.get(), &raw);
    message_ptr message(raw);
    // Any processing error ends the loop and returns the events gathered so far.
    if (result < 0) break;
    // With no message, a round that still did work repeats at once. Only an idle round waits, and
    // never past the deadline.
    if (message == nullptr) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - steady::now());
      if (result > 0) continue;
      if (left.count() <= 0) break;
      sd_bus_wait(bus_.get(), static_cast<std::uint64_t>(left.count()));
      continue;
    }
    const char* first = nullptr;
    // Only ReleaseName calls from the watched connection count; the name to be released is the
    // call's string argument.
    if (sd_bus_message_is_method_call(message.get(), "org.freedesktop.DBus", "ReleaseName")) {
      const char* sender = sd_bus_message_get_sender(message.get());
      if (sender != nullptr && unique_name == sender && sd_bus_message_read(message.get(), "s", &first) >= 0) {
        events.push_back(std::string("release ") + first);
      }
    } else if (sd_bus_message_is_signal(message.get(), "org.freedesktop.DBus", "NameOwnerChanged")) {
      const char* old_owner = nullptr;
      const char* new_owner = nullptr;
      // A name counts as lost when its old owner is the watched connection and its new owner is
      // empty. The loop ends when the lost name is the unique name itself. For example, if :1.7
      // releases org.x and then disconnects, the events are "release org.x", "lost org.x", "lost
      // :1.7".
      if (sd_bus_message_read(message.get(), "sss", &first, &old_owner, &new_owner) >= 0 &&
          unique_name == old_owner && new_owner[0] == '\0') {
        events.push_back(std::string("lost ") + first);
        gone = unique_name == first;
      }
    }
  }
  return events;
}

// ---- unread_caller ------------------------------------------------------------------

unread_caller::unread_caller(const private_bus& bus) : bus_(bus.address()) {
  // The connection's failure text is copied, so failure() explains a refused connection.
  if (!bus_.connected()) failure_ = bus_.failure();
}

// Each Get is built, queued and given a cookie in turn. The first failure stops the loop and is
// recorded with the index of the call.
bool unread_caller::send_property_gets(const std::string& service, const char* property, int count) {
  if (!bus_.connected()) return false;
  for (int i = 0; i < count; ++i) {
    sd_bus_message* raw = nullptr;
    int result = sd_bus_message_new_method_call(bus_.get(), &raw, service.c_str(), item_path,
                                                "org.freedesktop.DBus.Properties", "Get");
    message_ptr call(raw);
    if (result >= 0) result = sd_bus_message_append(call.get(), "ss", item_interface, property);
    // Sent as is, not through sd_bus_call_async, and its cookie asked for:
    // without a callback or a cookie, sd-bus marks the call as wanting no reply,
    // and the item would send none.
    std::uint64_t cookie = 0;
    if (result >= 0) result = sd_bus_send(bus_.get(), call.get(), &cookie);
    if (result < 0) {
      failure_ = failure_text(("sending call " + std::to_string(i)).c_str(), result);
      return false;
    }
  }
  // Writes only: what comes back stays unread.
  int result = sd_bus_flush(bus_.get());
  // The flush blocks until everything queued has been written to the socket. A failure is both
  // recorded and returned.
  if (result < 0) failure_ = failure_text("flushing the calls", result);
  return result >= 0;
}

// ---- item_caller -------------------------------------------------------------------

item_caller::item_caller(const private_bus& bus) : bus_(bus.address()) {
  if (!bus_.connected()) failure_ = bus_.failure();
}

// i % 4 cycles through the three click methods and Scroll. Count 6 sends Activate, ContextMenu,
// SecondaryActivate, Scroll, Activate, ContextMenu.
bool item_caller::click(const std::string& service, int count) {
  if (!bus_.connected()) return false;
  for (int i = 0; i < count; ++i) {
    int result = 0;
    // Each of the item's methods in turn, as a host calls them on a click, a
    // right click, a middle click and a turn of the wheel.
    switch (i % 4) {
      case 0:
      case 1:
      case 2: {
        static constexpr const char* clicks[] = {"Activate", "ContextMenu", "SecondaryActivate"};
        // A null callback marks the call as expecting no reply, so none comes back to accumulate
        // here. The two integer arguments are 10 and 10.
        result = sd_bus_call_method_async(bus_.get(), nullptr, service.c_str(), item_path, item_interface,
                                          clicks[i % 4], nullptr, nullptr, "ii", 10, 10);
        break;
      }
      default:
        // Scroll takes a delta, here 120, and the orientation string "vertical".
        result = sd_bus_call_method_async(bus_.get(), nullptr, service.c_str(), item_path, item_interface, "Scroll",
                                          nullptr, nullptr, "is", 120, "vertical");
    }
    // sd-bus holds what the daemon has not yet taken; send it on now and then.
    if (result >= 0 && i % 10'000 == 9'999) result = sd_bus_flush(bus_.get());
    if (result < 0) {
      failure_ = failure_text(("click " + std::to_string(i)).c_str(), result);
      return false;
    }
  }
  // The final flush writes the remainder. For count 25000, the periodic flushes fall after calls
  // 9999 and 19999, and this one sends the last 5000.
  int result = sd_bus_flush(bus_.get());
  if (result < 0) failure_ = failure_text("flushing the clicks", result);
  return result >= 0;
}

namespace {

// Whether a GetAll reply carries the IconPixmap property with at least one image.
bool carries_icon_pixels(sd_bus_message* reply) {
  // Walks the a{sv} one entry at a time. The first IconPixmap entry decides: the result is true
  // only when its array holds at least one (iiay) struct. An empty array, a missing IconPixmap or
  // any parse error gives false.
  if (sd_bus_message_enter_container(reply, 'a', "{sv}") < 0) return false;
  while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(reply, "s", &name) < 0) return false;
    if (std::strcmp(name, "IconPixmap") == 0) {
      if (sd_bus_message_enter_container(reply, 'v', "a(iiay)") < 0) return false;
      return sd_bus_message_enter_container(reply, 'a', "(iiay)") >= 0 &&
             sd_bus_message_enter_container(reply, 'r', "iiay") > 0;
    }
    // Skipping the variant and leaving the dict entry moves to the next entry. Entering returns 0
    // at the end of the array, which ends the loop.
    if (sd_bus_message_skip(reply, "v") < 0 || sd_bus_message_exit_container(reply) < 0) return false;
  }
  return false;
}

}  // namespace

// Every reply is counted, error or not, so get_all_properties can stop once all of them are in. A
// bad reply's description is kept only while failure_ is still empty.
int item_caller::on_get_all_reply(sd_bus_message* reply, void* self, sd_bus_error* /*error*/) {
  auto* caller = static_cast<item_caller*>(self);
  ++caller->replies_;
  if (!sd_bus_message_is_method_error(reply, nullptr) && carries_icon_pixels(reply)) {
    ++caller->whole_replies_;
  } else if (caller->failure_.empty()) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    caller->failure_ = error != nullptr && error->name != nullptr
                           ? std::string(error->name) + ": " + (error->message ? error->message : "")
                           : "a reply without the icon's pixels";
  }
  return 0;
}

// The counters are reset for each burst, so the result covers this call only. All calls are queued
// before any reply is read, because replies are processed only inside serve_until.
int item_caller::get_all_properties(const std::string& service, int count, std::chrono::milliseconds limit) {
  if (!bus_.connected()) return 0;
  const auto limit_us = static_cast<std::uint64_t>(std::chrono::microseconds(limit).count());
  replies_ = 0;
  whole_replies_ = 0;
  // Each call may wait for its answer as long as the whole burst may take.
  sd_bus_set_method_call_timeout(bus_.get(), limit_us);
  for (int i = 0; i < count; ++i) {
    int result = sd_bus_call_method_async(bus_.get(), nullptr, service.c_str(), item_path,
                                          "org.freedesktop.DBus.Properties", "GetAll", on_get_all_reply, this, "s",
                                          item_interface);
    // A send failure returns whole_replies_, which is still 0 here, since no reply has been
    // processed yet.
    if (result < 0) {
      failure_ = failure_text(("sending GetAll " + std::to_string(i)).c_str(), result);
      return whole_replies_;
    }
  }
  // The wait's outcome is not used. Replies that do not arrive within limit simply do not count as
  // whole.
  bus_.serve_until([this, count] { return replies_ >= count; }, limit);
  return whole_replies_;
}

// ---- bus_observer ----------------------------------------------------------------

bus_observer::bus_observer(const private_bus& bus) : bus_(bus.address()) {
  if (!bus_.connected()) last_error_ = bus_.failure();
}

// Each daemon query here takes one string argument. On failure, last_error_ gets the text and
// nullptr is returned. Success leaves last_error_ unchanged, so it may still describe an earlier
// call.
message_ptr bus_observer::call_daemon(const char* method, const std::string& name) {
  if (!bus_.connected()) return nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int result = sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", method, &error, &reply, "s", name.c_str());
  if (result < 0) last_error_ = failure_text(method, result, &error);
  sd_bus_error_free(&error);
  // The reply is handed out only when the call succeeded.
  return message_ptr(result < 0 ? nullptr : reply);
}

// The D-Bus boolean is read into an int. nullopt covers both a failed call and an unreadable
// reply; the latter does not set last_error_.
std::optional<bool> bus_observer::name_has_owner(const std::string& name) {
  message_ptr reply = call_daemon("NameHasOwner", name);
  int owned = 0;
  if (!reply || sd_bus_message_read(reply.get(), "b", &owned) < 0) return std::nullopt;
  return owned != 0;
}

std::optional<uid_t> bus_observer::owner_user(const std::string& name) {
  message_ptr reply = call_daemon("GetConnectionUnixUser", name);
  std::uint32_t user = 0;
  // Unix user ids arrive as uint32 and are cast to uid_t.
  if (!reply || sd_bus_message_read(reply.get(), "u", &user) < 0) return std::nullopt;
  return static_cast<uid_t>(user);
}

message_ptr bus_observer::get_property(const std::string& service, const char* property, const char* signature) {
  if (!bus_.connected()) return nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // sd_bus_get_property checks that the variant holds signature and leaves the reply positioned
  // inside it, so callers read the bare value.
  int result = sd_bus_get_property(bus_.get(), service.c_str(), item_path, item_interface, property, &error, &reply,
                                   signature);
  if (result < 0) last_error_ = failure_text((std::string("Get ") + property).c_str(), result, &error);
  sd_bus_error_free(&error);
  return message_ptr(result < 0 ? nullptr : reply);
}

std::optional<std::string> bus_observer::string_property(const std::string& service, const char* property) {
  message_ptr reply = get_property(service, property, "s");
  const char* text = nullptr;
  if (!reply || sd_bus_message_read(reply.get(), "s", &text) < 0) return std::nullopt;
  return std::string(text);
}

std::optional<bool> bus_observer::boolean_property(const std::string& service, const char* property) {
  message_ptr reply = get_property(service, property, "b");
  int value = 0;
  if (!reply || sd_bus_message_read(reply.get(), "b", &value) < 0) return std::nullopt;
  return value != 0;
}

namespace {

// Reads an a(iiay) at the message's current position.
std::optional<std::vector<pixmap>> read_pixmaps(sd_bus_message* message) {
  // Enters the array and then each struct in turn; entering returns 0 at the end of the array. Any
  // failure, even in the last image, discards all images. On success the position is just past the
  // array, which tooltip_of relies on to read the title and text next.
  std::vector<pixmap> images;
  if (sd_bus_message_enter_container(message, 'a', "(iiay)") < 0) return std::nullopt;
  for (;;) {
    int entered = sd_bus_message_enter_container(message, 'r', "iiay");
    if (entered < 0) return std::nullopt;
    if (entered == 0) break;  // the end of the array
    pixmap image;
    const void* bytes = nullptr;
    std::size_t size = 0;
    if (sd_bus_message_read(message, "ii", &image.width, &image.height) < 0 ||
        sd_bus_message_read_array(message, 'y', &bytes, &size) < 0 || sd_bus_message_exit_container(message) < 0) {
      return std::nullopt;
    }
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    // The byte span points into the message, so it is copied before the reply is released.
    image.bytes.assign(first, first + size);
    images.push_back(std::move(image));
  }
  if (sd_bus_message_exit_container(message) < 0) return std::nullopt;
  return images;
}

}  // namespace

std::optional<std::vector<pixmap>> bus_observer::pixmap_property(const std::string& service, const char* property) {
  message_ptr reply = get_property(service, property, "a(iiay)");
  if (!reply) return std::nullopt;
  return read_pixmaps(reply.get());
}

std::optional<tooltip> bus_observer::tooltip_of(const std::string& service) {
  // The struct is (icon name, images, title, text). Of the images, only their count is kept.
  message_ptr reply = get_property(service, "ToolTip", "(sa(iiay)ss)");
  if (!reply || sd_bus_message_enter_container(reply.get(), 'r', "sa(iiay)ss") < 0) return std::nullopt;
  const char* icon_name = nullptr;
  const char* title = nullptr;
  const char* text = nullptr;
  if (sd_bus_message_read(reply.get(), "s", &icon_name) < 0) return std::nullopt;
  std::optional<std::vector<pixmap>> images = read_pixmaps(reply.get());
  if (!images || sd_bus_message_read(reply.get(), "ss", &title, &text) < 0) return std::nullopt;
  // The three strings point into the reply and are copied into the tooltip before message_ptr
  // releases it.
  return tooltip{icon_name, images->size(), title, text};
}

int bus_observer::on_signal(sd_bus_message* /*signal*/, void* self, sd_bus_error* /*error*/) {
  // Every signal the match delivers is counted, whatever its content.
  ++static_cast<bus_observer*>(self)->signals_counted_;
  return 0;
}

// Each call adds another match that lasts as long as the connection. Calling it twice for the same
// sender and member therefore counts each signal twice.
bool bus_observer::count_signals(const std::string& sender, const char* member) {
  if (!bus_.connected()) return false;
  // Synchronous: the daemon knows the match by the time this returns, so no signal sent later is missed.
  int result = sd_bus_match_signal(bus_.get(), nullptr, sender.c_str(), item_path, item_interface, member, on_signal,
                                   this);
  if (result < 0) last_error_ = failure_text("adding a signal match", result);
  return result >= 0;
}

bool bus_observer::wait_for_signals(int total, std::chrono::milliseconds limit) {
  // total is cumulative over every match since construction, not the number of signals since this
  // call.
  return bus_.serve_until([this, total] { return signals_counted_ >= total; }, limit);
}

}  // namespace bus_fixture
