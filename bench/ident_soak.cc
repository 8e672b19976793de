// A soak for an ident server on loopback: many clients of mixed manners (see
// soak_mix.h), the number in flight swinging between two bounds, each judged
// on what the server sent; with --logfile, the server's event log checked
// entry by entry against what the clients did; with --watch-pid, the server's
// resident size and open descriptors read at the start (after a short warm-up),
// the middle and the end, each time with no client left in flight, and held
// to a margin. Exit status 0 only when every check holds.
//
//   ident_soak [--clients 500000] [--concurrency-low 64] [--concurrency-high 200]
//              [--seed 1] [--first-index 0] [--logfile PATH] [--watch-pid PID]
//              [--rss-margin-kb 256] [--userid alice] [--osname UNIX]
//              [--address 127.0.0.1] [--port 113] [--time-limit 900] [--client-limit 30]
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client_engine.h"
#include "soak_log.h"
#include "soak_mix.h"
#include "soak_watch.h"

namespace {

struct options {
  std::string address = "127.0.0.1";
  std::uint64_t port = 113;
  std::uint64_t clients = 500000;
  std::uint64_t concurrency_low = 64;
  std::uint64_t concurrency_high = 200;
  std::uint64_t seed = 1;
  std::uint64_t first_index = 0;
  std::string log_file;
  std::uint64_t watch_pid = 0;
  std::uint64_t rss_margin_kb = 256;
  soak::identity who;
  std::uint64_t time_limit_seconds = 900;
  // Long enough for a few SYN retries: the backlog of 20 overflows on purpose.
  std::uint64_t client_limit_seconds = 30;
};

bool read_options(int argc, char** argv, options& chosen) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view name = argv[i];
    std::string_view value = argv[i + 1];
    bool understood = true;
    if (name == "--address") chosen.address = value;
    else if (name == "--port") understood = load::parse_count(value, chosen.port) && chosen.port <= 65535;
    else if (name == "--clients") understood = load::parse_count(value, chosen.clients);
    else if (name == "--concurrency-low") understood = load::parse_count(value, chosen.concurrency_low);
    else if (name == "--concurrency-high") understood = load::parse_count(value, chosen.concurrency_high);
    else if (name == "--seed") understood = load::parse_count(value, chosen.seed);
    else if (name == "--first-index") understood = load::parse_count(value, chosen.first_index);
    else if (name == "--logfile") chosen.log_file = value;
    else if (name == "--watch-pid") understood = load::parse_count(value, chosen.watch_pid);
    else if (name == "--rss-margin-kb") understood = load::parse_count(value, chosen.rss_margin_kb);
    else if (name == "--userid") chosen.who.user_id = value;
    else if (name == "--osname") chosen.who.os_name = value;
    else if (name == "--time-limit") understood = load::parse_count(value, chosen.time_limit_seconds);
    else if (name == "--client-limit") understood = load::parse_count(value, chosen.client_limit_seconds);
    else understood = false;
    if (!understood) return false;
  }
  return argc % 2 == 1 && chosen.concurrency_low >= 1 && chosen.concurrency_low <= chosen.concurrency_high;
}

// Rises from the low bound to the high one and back every `period` clients, so
// the server sees its table fill and empty again and again.
unsigned swinging_concurrency(const options& chosen, std::uint64_t started) {
  constexpr std::uint64_t period = 20000;
  const double phase = static_cast<double>(started % period) / period;
  const double height = phase < 0.5 ? 2 * phase : 2 * (1 - phase);
  const auto span = static_cast<double>(chosen.concurrency_high - chosen.concurrency_low);
  return static_cast<unsigned>(chosen.concurrency_low + static_cast<std::uint64_t>(span * height + 0.5));
}

std::string printable(const std::string& bytes) {
  std::string shown;
  for (char c : bytes.substr(0, 100)) {
    if (c == '\r') shown += "\\r";
    else if (c == '\n') shown += "\\n";
    else if (c == '\0') shown += "\\0";
    else if (c == '\t') shown += "\\t";
    else shown += c;
  }
  return shown;
}

class tally {
 public:
  void note(std::uint64_t index, const load::client_script& script, const load::client_result& result) {
    auto& row = counts_[static_cast<std::size_t>(script.kind)];
    ++row[static_cast<std::size_t>(result.result)];
    if (result.result == load::outcome::ok) return;
    ++failed_;
    if (failed_ <= 10) {
      std::printf("  client %llu (%s): %s; sent \"%s\", expected \"%s\", got \"%s\"\n",
                  static_cast<unsigned long long>(index),
                  soak::behaviour_name(static_cast<soak::behaviour>(script.kind)),
                  load::outcome_name(result.result), printable(script.request).c_str(),
                  printable(script.expected).c_str(), printable(result.received).c_str());
    }
  }

  void print() const {
    std::printf("  %-20s %8s", "behaviour", "clients");
    for (int kind = 0; kind < load::outcome_count; ++kind) {
      std::printf(" %8s", load::outcome_name(static_cast<load::outcome>(kind)));
    }
    std::printf("\n");
    for (int kind = 0; kind < soak::behaviour_count; ++kind) {
      const auto& row = counts_[static_cast<std::size_t>(kind)];
      std::uint64_t total = 0;
      for (std::uint64_t count : row) total += count;
      std::printf("  %-20s %8llu", soak::behaviour_name(static_cast<soak::behaviour>(kind)),
                  static_cast<unsigned long long>(total));
      for (std::uint64_t count : row) std::printf(" %8llu", static_cast<unsigned long long>(count));
      std::printf("\n");
    }
  }

  std::uint64_t failed() const { return failed_; }

 private:
  std::array<std::array<std::uint64_t, load::outcome_count>, soak::behaviour_count> counts_{};
  std::uint64_t failed_ = 0;
};

bool check_and_report_log(const options& chosen, std::uint64_t offset, const soak::owed_entries& owed) {
  soak::wait_for_quiet_log(chosen.log_file, 10);
  soak::log_report report = soak::check_log(chosen.log_file, offset, owed);
  std::string names;
  for (const std::string& name : report.client_names) names += (names.empty() ? "" : ", ") + name;
  std::printf("log: %llu new lines, %llu broken, %llu entries nobody was owed, %llu owed entries missing; "
              "clients named %s\n",
              static_cast<unsigned long long>(report.lines), static_cast<unsigned long long>(report.broken_lines),
              static_cast<unsigned long long>(report.unexpected), static_cast<unsigned long long>(report.missing),
              names.empty() ? "(none)" : names.c_str());
  for (const std::string& example : report.examples) std::printf("  %s\n", example.c_str());
  return report.passed();
}

// The clients run in three stretches, the server sampled after each with no
// client in flight: a short warm-up (so that the first sample already counts a
// full table's worth of heap), then up to half of them, then the rest.
struct stage {
  std::uint64_t clients_so_far;
  const char* moment;
};

std::vector<stage> stages_for(std::uint64_t clients) {
  const std::uint64_t warm_up = std::min(clients, std::clamp<std::uint64_t>(clients / 50, 1, 5000));
  return {{warm_up, "start"}, {std::max(warm_up, clients / 2), "middle"}, {clients, "end"}};
}

// Resident size and descriptors at each sample; only growth past the margins
// counts against the server.
class server_watch {
 public:
  explicit server_watch(const options& chosen) : chosen_(chosen) {}

  bool enabled() const { return chosen_.watch_pid != 0; }

  // False when the server has gone.
  bool sample(const char* moment, std::uint64_t clients_so_far) {
    // Clients that reset may still be on their way out of the server.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto taken = soak::sample_server(static_cast<pid_t>(chosen_.watch_pid));
    if (!taken) {
      std::printf("server %llu: gone by the %s sample\n", static_cast<unsigned long long>(chosen_.watch_pid), moment);
      return false;
    }
    std::printf("server at the %s (%llu clients): resident %ld kB, %ld open descriptors\n", moment,
                static_cast<unsigned long long>(clients_so_far), taken->resident_kb, taken->descriptors);
    samples_.push_back(*taken);
    return true;
  }

  bool stayed_flat() const {
    if (samples_.size() < 3) return false;
    bool flat = true;
    for (const soak::server_sample& later : samples_) {
      const long grew_kb = later.resident_kb - samples_.front().resident_kb;
      if (grew_kb > static_cast<long>(chosen_.rss_margin_kb) || later.descriptors != samples_.front().descriptors) {
        flat = false;
      }
    }
    std::printf("resident size and descriptors: %s (margin %llu kB, descriptors must not change)\n",
                flat ? "flat" : "GREW", static_cast<unsigned long long>(chosen_.rss_margin_kb));
    return flat;
  }

 private:
  const options& chosen_;
  std::vector<soak::server_sample> samples_;
};

}  // namespace

int main(int argc, char** argv) {
  options chosen;
  if (!read_options(argc, argv, chosen)) {
    std::fputs("usage: ident_soak [--clients N] [--concurrency-low C] [--concurrency-high C] [--seed S]\n"
               "                  [--first-index I] [--logfile PATH] [--watch-pid PID] [--rss-margin-kb K]\n"
               "                  [--userid U] [--osname O] [--address A] [--port P] [--time-limit S]\n"
               "                  [--client-limit S]\n",
               stderr);
    return 2;
  }
  std::string why;
  auto where = load::loopback_target(chosen.address, static_cast<std::uint16_t>(chosen.port), why);
  if (!where) {
    std::fprintf(stderr, "ident_soak: %s; only loopback targets are allowed\n", why.c_str());
    return 2;
  }
  const std::uint64_t log_offset = chosen.log_file.empty() ? 0 : soak::log_size(chosen.log_file);
  const auto give_up = load::steady::now() + std::chrono::seconds(chosen.time_limit_seconds);

  tally counts;
  soak::owed_entries owed;
  server_watch watch(chosen);
  auto script_for = [&](std::uint64_t index) {
    soak::client_plan plan = soak::plan_for(index, chosen.seed, chosen.who);
    owed.add(plan.entry);
    return plan.script;
  };
  auto note = [&counts](std::uint64_t index, const load::client_script& script, const load::client_result& result) {
    counts.note(index, script, result);
  };

  std::uint64_t done = 0;
  std::uint64_t started = 0;
  std::chrono::nanoseconds busy{};
  bool server_stayed = true;
  for (const stage& step : stages_for(chosen.clients)) {
    load::run_limits limits;
    limits.clients = step.clients_so_far - done;
    limits.first_index = chosen.first_index + done;
    limits.client_limit = std::chrono::seconds(chosen.client_limit_seconds);
    limits.time_limit = std::max(std::chrono::milliseconds(0),
                                 std::chrono::duration_cast<std::chrono::milliseconds>(give_up - load::steady::now()));
    load::run_summary summary = load::run_clients(
        *where, limits, script_for,
        [&chosen, done](std::uint64_t so_far) { return swinging_concurrency(chosen, done + so_far); }, note);
    started += summary.started;
    busy += summary.elapsed;
    done = step.clients_so_far;
    if (watch.enabled() && !watch.sample(step.moment, started)) {
      server_stayed = false;
      break;
    }
  }

  std::printf("clients: %llu of %llu started (%llu..%llu in flight, seed %llu), %llu not served as they should be, "
              "in %.1f s\n",
              static_cast<unsigned long long>(started), static_cast<unsigned long long>(chosen.clients),
              static_cast<unsigned long long>(chosen.concurrency_low),
              static_cast<unsigned long long>(chosen.concurrency_high), static_cast<unsigned long long>(chosen.seed),
              static_cast<unsigned long long>(counts.failed()), std::chrono::duration<double>(busy).count());
  counts.print();
  bool passed = server_stayed && counts.failed() == 0 && started == chosen.clients;
  if (started < chosen.clients) std::printf("the time limit came before every client had started\n");
  if (watch.enabled() && server_stayed) passed = watch.stayed_flat() && passed;
  if (!chosen.log_file.empty()) passed = check_and_report_log(chosen, log_offset, owed) && passed;
  std::printf("result: %s\n", passed ? "pass" : "FAIL");
  return passed ? 0 : 1;
}
