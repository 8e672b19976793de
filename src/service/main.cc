// The entry point: settings, network start-up and the listener on port 113 (or
// the one the service manager handed over), giving up privileges, the start-up
// entry, the desktop, the loop until a stop is requested, then shut-down. Every
// way out has exit status 1.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/format.h"
#include "platform/account.h"
#include "platform/command_line.h"
#include "desktop/desktop.h"
#include "platform/privileges.h"
#include "platform/start_failure.h"
#include "platform/stop_control.h"
#include "net/socket.h"
#include "net/startup.h"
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

// The listener is the last thing privileges were needed for. Giving them up
// should never fail; if it does, a warning says so and the service goes on as
// it always did, since the privileges are only those it was started with.
void give_up_privileges() {
  if (int error = platform::drop_privileges(); error != 0) {
    std::fprintf(stderr, "wrenfold: cannot give up its privileges: %s; it runs on with them\n",
                 net::error_text(error).c_str());
  }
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
// without a single pass of the loop.
int run(const settings& config, net::socket_handle listener) {
  char entry[entry_text_limit + 1];
  log_event(config, format_into(entry, "Plovik identd %s started on %s\r\n", version_text, config.host_name.c_str()));
  if (!stop_requested.load()) desktop::start(config.user_id);

  service_loop loop(config, std::move(listener));
  loop.on_answered = desktop::refresh_tooltip;
  bool table_intact = run_service_loop(loop);

  desktop::stop();
  if (!table_intact) std::fputs("wrenfold: the connection table is corrupted; stopping\n", stderr);
  return exit_status;
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  platform::install_stop_control();  // before anything that may take time or write to a pipe
  std::vector<std::string_view> words = platform::command_line_words(argc, argv);
  std::vector<std::string_view> environment;
  for (char** entry = envp; entry != nullptr && *entry != nullptr; ++entry) environment.emplace_back(*entry);

  settings config = load_settings(words, default_user_id(platform::login_name(), environment));
  start_event_log();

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
  give_up_privileges();
  warn_if_the_log_path_was_cut(config);
  warn_if_the_log_cannot_be_written(config);
  int status = run(config, std::move(listening.listener));
  net::cleanup();
  return status;
}
