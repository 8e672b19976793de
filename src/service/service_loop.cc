#include "service/service_loop.h"

#include <algorithm>
#include <ctime>

#include "service/client_entry.h"
#include "service/event_log.h"
#include "service/exchange.h"

std::int64_t system_clock_seconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

namespace {

bool release(service_loop& loop, connection* c) {
  if (connection_release(loop.table, c)) return true;
  log_event(loop.config, "ERROR: Programmer error: Connection list is corrupted.\r\n");
  return false;
}

void build_read_set(service_loop& loop) {
  loop.ready.clear();
  std::size_t clients = 0;
  for (const connection* c = loop.table.head(); c != nullptr && !loop.ready.full(); c = c->next) {
    if (c->sock.valid()) {
      loop.ready.add(c->sock.get());
      ++clients;
    }
  }
  // With as many clients as it can hold (64, the read set's size, or fewer under
  // a low descriptor limit) the listener stays out, and new clients wait in the
  // backlog: one accepted now could not be answered and logged.
  if (!loop.listener_resting && clients < loop.client_capacity) loop.ready.add(loop.listener.get());
}

enum class accept_step { read_clients, next_pass };

accept_step accept_one(service_loop& loop) {
  net::accept_result accepted = net::accept_client(loop.listener);
  if (accepted.status == net::accept_status::failed) {
    loop.listener_resting = true;  // the listener stays readable: do not try again at once
    return accept_step::read_clients;
  }
  if (accepted.status == net::accept_status::nobody) return accept_step::read_clients;

  connection* c = connection_add(loop.table);
  if (c == nullptr) {
    log_event(loop.config, "ERROR: Reached connection limit.\r\n");
    return accept_step::next_pass;  // the client's socket closes here, unanswered
  }
  const std::int64_t now = loop.now();
  name_client(loop.naming, loop.config, *c, accepted.peer, now);
  c->sock = std::move(accepted.client);
  c->last_activity = now;
  return accept_step::read_clients;
}

// Reads each client the wait found readable, once. A client accepted in this pass
// is not in the read set, so it is read from the next pass on.
pass_result read_clients(service_loop& loop) {
  char buffer[read_size];
  connection* next = nullptr;
  for (connection* c = loop.table.head(); c != nullptr; c = next) {
    next = c->next;  // c may be released below; the walk goes on regardless
    if (!c->sock.valid() || !loop.ready.is_readable(c->sock.get())) continue;

    long received = net::receive(c->sock.get(), buffer);
    if (received <= 0) {  // closed by the peer, or a read error: no reply, no entry
      if (!release(loop, c)) return pass_result::table_corrupted;
      continue;
    }
    c->last_activity = loop.now();
    const request_decision decision =
        handle_request_bytes(*c, buffer, static_cast<std::size_t>(received), loop.config);
    if (!decision.line_complete()) continue;
    // The reply first, then the entry; a reply that cannot go out is not noticed.
    net::send_text(c->sock.get(), decision.reply());
    log_client_entry(loop.naming, loop.config, *c, decision.entry);
    if (!release(loop, c)) return pass_result::table_corrupted;
    if (decision.outcome == request_outcome::answered) {
      ++loop.answered_count;
      if (loop.on_answered != nullptr) loop.on_answered(loop.config.user_id, loop.answered_count);
    }
  }
  return pass_result::go_on;
}

// Under steady traffic no wait ever times out. A clock set back since the last
// sweep counts as due, or the sweeps would stop until it caught up again.
bool sweep_due(const service_loop& loop) {
  if (!loop.last_sweep) return true;
  std::int64_t since = loop.now() - *loop.last_sweep;
  return since >= sweep_interval_seconds || since < 0;
}

}  // namespace

pass_result sweep_idle(service_loop& loop) {
  const std::int64_t now = loop.now();
  loop.last_sweep = now;
  connection* next = nullptr;
  for (connection* c = loop.table.head(); c != nullptr; c = next) {
    next = c->next;
    // Signed: after the clock is set back the difference is negative, and not idle.
    if (now - c->last_activity < idle_limit_seconds) continue;
    // A client dropped while its lookup runs has its entry wait for the name,
    // like any other: every entry names a client the same way, and the wait is
    // bounded by the lookup's limit.
    log_client_entry(loop.naming, loop.config, *c, client_entry{entry_kind::timed_out});
    if (!release(loop, c)) return pass_result::table_corrupted;
  }
  return pass_result::go_on;
}

pass_result serve_one_pass(service_loop& loop) {
  build_read_set(loop);
  int limit = loop.listener_resting ? std::min(accept_rest_ms, loop.wait_limit) : loop.wait_limit;
  net::wait_status status = net::wait_readable(loop.ready, limit);
  loop.listener_resting = false;

  // Whatever ended the wait, names that have settled are handed out first, so
  // that the entries waiting for them are written in this pass.
  if (loop.naming.lookups_in_flight > 0) settle_client_names(loop.naming, loop.config, loop.table, loop.now());
  if (status == net::wait_status::failed) {
    // One failed wait is shrugged off; a wait that fails pass after pass must not spin.
    if (++loop.failed_waits_in_a_row > 1) net::rest_after_failure();
    return pass_result::go_on;
  }
  loop.failed_waits_in_a_row = 0;
  if (status == net::wait_status::interrupted) return pass_result::go_on;
  if (status == net::wait_status::timed_out) return sweep_idle(loop);

  if (loop.ready.is_readable(loop.listener.get()) && accept_one(loop) == accept_step::next_pass) {
    return pass_result::go_on;
  }
  if (read_clients(loop) == pass_result::table_corrupted) return pass_result::table_corrupted;
  return sweep_due(loop) ? sweep_idle(loop) : pass_result::go_on;
}

void service_loop::stop() {
  stop_requested.store(true);
  net::cancel_blocking_call();
}

bool run_service_loop(service_loop& loop) {
  bool table_intact = true;
  while (table_intact && !loop.stop_requested.load()) {
    table_intact = serve_one_pass(loop) != pass_result::table_corrupted;
  }
  write_waiting_entries(loop.naming, loop.config);
  return table_intact;
}
