// The entry point: settings, network start-up and the listener on port 113 (or
// the one the service manager handed over), giving up privileges, room for the
// descriptors it needs, the start-up entry, the desktop, the loop until a stop is
// requested, then shut-down. Every way out has exit status 1.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/format.h"
#include "common/stop_request.h"
#include "desktop/desktop.h"
#include "net/socket.h"
#include "net/startup.h"
#include "platform/account.h"
#include "platform/command_line.h"
#include "platform/descriptor_limit.h"
#include "platform/log_file.h"
#include "platform/privileges.h"
#include "platform/start_failure.h"
#include "platform/stop_control.h"
#include "service/event_log.h"
#include "service/service_loop.h"
#include "service/settings.h"

namespace {

constexpr int exit_status = 1;

// A start-up failure: its log entry, and one line for the person who started it,
// saying why nothing runs (on standard error, or where the platform shows it):
// the cause, the system's text for the error code unless it is 0, and the hint.
int fail_start(const settings& config, const char* entry, const std::string& cause, int error,
               const std::string& hint = "") {
  log_event(config, entry);
  std::string line = "wrenfold: " + cause;
  if (error != 0) line += ": " + net::error_text(error);
  if (!hint.empty()) line += ". " + hint;
  platform::report_start_failure(line);
  return exit_status;
}

// So short of memory that it cannot start, the service says so and ends as any
// start-up failure does. By a handler, not an exception: that short, even the
// exception may not be had, and the runtime would abort instead.
[[noreturn]] void fail_start_for_memory() {
  platform::report_start_failure("wrenfold: not enough memory to start");
  std::_Exit(exit_status);
}

// The listener is the last thing privileges were needed for. Giving up what is
// held should never fail; if it does, a warning says so and the service goes on
// as it always did, since the privileges are only those it was started with. An
// account that is itself privileged (root) stays so, and that is worth a line too.
void give_up_privileges(std::string_view program) {
  if (int error = platform::drop_privileges(); error != 0) {
    platform::report_warning("wrenfold: cannot give up its privileges: " + net::error_text(error) +
                             "; it runs on with them");
  }
  if (std::string notice = platform::account_privilege_notice(program); !notice.empty()) {
    platform::report_warning(notice);
  }
}

// Every client holds a descriptor while it is served, and so does each log entry
// while it is written. Under a descriptor limit too low for all 64 clients, the
// service holds fewer, so that every client it accepts is answered and logged;
// with room for none it cannot serve at all, and ends. Either is said once.
std::optional<std::size_t> clients_the_descriptor_limit_allows(const settings& config) {
  const platform::descriptor_needs needs{.clients = net::read_set_capacity,
                                         .event_log = !config.log_file.empty(),
                                         .name_lookups = !config.log_file.empty() && config.resolve_names};
  const platform::client_room room = platform::make_room_for_clients(needs);
  if (room.clients == needs.clients) return room.clients;
  char line[256];
  if (room.clients == 0) {
    platform::report_start_failure(format_into(line,
                                               "wrenfold: the limit of %" PRIu64 " open files leaves no room to serve "
                                               "a client; raise it (ulimit -n) to %" PRIu64,
                                               room.descriptor_limit, room.wanted_limit));
    return std::nullopt;
  }
  platform::report_warning(format_into(line,
                                       "wrenfold: the limit of %" PRIu64 " open files leaves room for %" PRIu64
                                       " of its %" PRIu64 " clients at a time; the others wait their turn. Raise it "
                                       "(ulimit -n) to %" PRIu64 " to serve them all at once",
                                       room.descriptor_limit, std::uint64_t{room.clients}, std::uint64_t{needs.clients},
                                       room.wanted_limit));
  return room.clients;
}

// Entries that cannot be written are lost silently, by design; a log that cannot
// be written at all, a mistyped --logfile say, is worth one line at start-up.
// Checked after the privileges are gone, as every entry is written.
void warn_if_the_log_cannot_be_written(const settings& config) {
  std::string problem = event_log_problem(config);
  if (problem.empty()) return;
  platform::report_warning("wrenfold: cannot write the event log " + config.log_file + ": " + problem +
                           "; its entries will be lost");
}

// The log path has room for 79 characters; a longer one is cut, and the entries
// go somewhere the user did not name unless told.
void warn_if_the_log_path_was_cut(const settings& config) {
  if (!config.log_file_cut) return;
  platform::report_warning("wrenfold: the event log path is longer than " + std::to_string(log_file_limit) +
                           " characters; entries go to " + config.log_file);
}

// A stop requested while the service was starting ends it here in good order,
// without a single pass of the loop: the route hands the loop that request.
int run(const settings& config, net::socket_handle listener, std::size_t client_capacity) {
  service_loop loop(config, std::move(listener));
  loop.client_capacity = client_capacity;
  stop_route stops_reach_the_loop(loop.stop_requested);
  // The start-up entry keeps the words the service has always written: readers of
  // its log, and the tools they match entries with, know it by them.
  if (!config.log_file.empty()) {
    char entry[entry_text_limit + 1];
    log_event(config,
              format_into(entry, "Plovik identd %s started on %s\r\n", version_text, config.host_name.c_str()));
  }
  if (!loop.stop_requested.load()) desktop::start(config.user_id);

  loop.on_answered = desktop::refresh_tooltip;
  std::set_new_handler(nullptr);  // serving, a shortage costs one client, not the service
  bool table_intact = run_service_loop(loop);

  desktop::stop();
  if (!table_intact) std::fputs("wrenfold: the connection table is corrupted; stopping\n", stderr);
  return exit_status;
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  std::set_new_handler(fail_start_for_memory);
  platform::install_stop_control();  // before anything that may take time or write to a pipe
  std::vector<std::string_view> words = platform::command_line_words(argc, argv);
  std::vector<std::string_view> environment;
  for (char** entry = envp; entry != nullptr && *entry != nullptr; ++entry) environment.emplace_back(*entry);

  settings config = load_settings(words, default_user_id(platform::login_name(), environment));
  start_event_log();

  // These entries are written by the Windows build, whose network layer can fail
  // this way. They name winsock.dll as they always have: their words are what log
  // readers match.
  switch (net::startup_result started = net::startup(); started.failure) {
    case net::startup_failure::library_unavailable:
      return fail_start(config, "FAIL: Couldn't find suitable winsock.dll\n", "cannot start the network layer",
                        started.error);
    case net::startup_failure::wrong_version:
      return fail_start(config, "FAIL: Version 1.1 of winsock.dll is required\n",
                        "the network layer is not the version needed", started.error);
    case net::startup_failure::none:
      break;
  }
  config.host_name = net::host_name().substr(0, host_name_limit);
  lower_case(config.host_name);

  net::listen_result listening = net::service_listener(ident_port, listen_backlog);
  switch (listening.failed_step) {
    case net::listen_step::handed_over:
      return fail_start(config, "FAIL: Couldn't open listen socket\r\n", listening.problem, listening.error);
    case net::listen_step::socket:
      return fail_start(config, "FAIL: Couldn't open listen socket\r\n", "cannot open a TCP socket",
                        listening.error);
    case net::listen_step::bind:
      return fail_start(config, "FAIL: Couldn't bind to port\r\n", "cannot bind TCP port 113", listening.error,
                        net::listen_hint(listening.reason, words[0]));
    case net::listen_step::listen:
      return fail_start(config, "FAIL: Listen error\r\n", "cannot listen on TCP port 113", listening.error);
    case net::listen_step::done:
      break;
  }
  give_up_privileges(words[0]);
  platform::settle_log_owner();  // the account is final now
  warn_if_the_log_path_was_cut(config);
  std::optional<std::size_t> client_capacity = clients_the_descriptor_limit_allows(config);
  if (!client_capacity) return exit_status;
  warn_if_the_log_cannot_be_written(config);
  int status = run(config, std::move(listening.listener), *client_capacity);
  net::cleanup();
  return status;
}
