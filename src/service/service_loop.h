// The service loop: one thread, one wait over at most 64 sockets (the clients in
// table order, then the listener), at most one accept per pass, then one read for
// each ready client. Clients idle for 180 seconds are dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "net/resolver.h"
#include "net/socket.h"
#include "net/wait.h"
#include "service/connection_table.h"
#include "service/client_naming.h"
#include "service/settings.h"

inline constexpr std::uint16_t ident_port = 113;
inline constexpr int listen_backlog = 20;
inline constexpr int wait_limit_ms = 5000;
inline constexpr std::int64_t idle_limit_seconds = 180;
// The idle sweep runs after every quiet wait, and also at least this often under
// traffic: otherwise a byte from anyone every few seconds would keep silent
// clients, and the backlog behind them, waiting for good.
inline constexpr std::int64_t sweep_interval_seconds = 5;
inline constexpr std::size_t read_size = 1024;
// After accept has failed for want of descriptors or memory, the next wait leaves
// the listener out for this long, so a full descriptor table cannot make the loop spin.
inline constexpr int accept_rest_ms = 1000;


// Whole seconds of the system clock.
std::int64_t system_clock_seconds();

struct service_loop {
  service_loop(const settings& config_in, net::socket_handle listener_in)
      : config(config_in), listener(std::move(listener_in)) {}

  // Ends run_service_loop at the top of its next pass, cutting the wait in
  // progress short. Safe from another thread; a signal handler reaches
  // stop_requested through a stop_route (common/stop_request.h) instead.
  void stop();

  const settings& config;
  net::socket_handle listener;
  std::atomic<bool> stop_requested{false};
  connection_table table;
  std::int64_t answered_count = 0;  // USERID replies sent since start; 64 bits never wrap

  // Called after answered_count has grown, with the user ID and the new count.
  // Plain function pointers: they are called on every query, and must cost
  // nothing more than a call.
  void (*on_answered)(std::string_view user_id, std::int64_t answered_count) = nullptr;
  // The clock idle times are measured with; tests move it.
  std::int64_t (*now)() = system_clock_seconds;
  // How long one wait may last before the idle sweep runs; tests shorten it.
  int wait_limit = wait_limit_ms;
  // The most clients held at once: the read set's size, or fewer when the
  // descriptor limit leaves room for fewer that can each be answered and logged.
  std::size_t client_capacity = net::read_set_capacity;

  // Per pass, kept here so that a pass allocates nothing.
  net::read_set ready;
  bool listener_resting = false;
  int failed_waits_in_a_row = 0;
  std::optional<std::int64_t> last_sweep;  // clock reading of the last idle sweep
  client_naming naming;  // clients' names for the log, and the entries waiting for them
};

enum class pass_result { go_on, table_corrupted };

// One pass: build the read set, wait, then accept and read as the wait says.
pass_result serve_one_pass(service_loop& loop);

// Drops every connection idle for idle_limit_seconds or more, with a log entry each.
pass_result sweep_idle(service_loop& loop);

// Runs passes until stop_requested is set, then writes the entries still waiting
// for a name. False when the table was found corrupted.
bool run_service_loop(service_loop& loop);
