// A load generator for ident servers on loopback: each query on its own
// connection, as remote servers ask, a fixed number in flight, every reply
// checked byte for byte. Prints one line of key=value results.
//
//   ident_load [--address 127.0.0.1] [--port 113] [--queries 10000] [--concurrency 1]
//              [--time-limit 60] [--query-limit 5] [--userid alice] [--osname UNIX]
//              [--reply-form spaced|compact]
//
// --reply-form compact expects "a,b:USERID:UNIX:alice", the form oidentd writes;
// the default is "a, b : USERID : UNIX : alice", Wrenfold's.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client_engine.h"

namespace {

// Defaults match the usage line. Port and the counts are unsigned 64-bit numbers that read_options
// checks.
struct options {
  std::string address = "127.0.0.1";
  std::uint64_t port = 113;
  std::uint64_t queries = 10000;
  std::uint64_t concurrency = 1;
  std::uint64_t time_limit_seconds = 60;
  std::uint64_t query_limit_seconds = 5;
  std::string user_id = "alice";
  std::string os_name = "UNIX";
  // Switches only the form of the expected reply; requests are always sent in the spaced form.
  bool compact_replies = false;
};

const char* const usage =
    "usage: ident_load [--address A] [--port P] [--queries N] [--concurrency C] [--time-limit S]\n"
    "                  [--query-limit S] [--userid U] [--osname O] [--reply-form spaced|compact]\n";

// Reads name and value pairs, and a later repeat of a name overrides an earlier one. An unknown
// name or a value that fails its check gives false. So does a name left without a value, because
// argc is odd only when the arguments pair up: "ident_load --port 113" has argc 3. --address is
// checked later, by loopback_target.
bool read_options(int argc, char** argv, options& chosen) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view name = argv[i];
    std::string_view value = argv[i + 1];
    bool understood = true;
    if (name == "--address") chosen.address = value;
    else if (name == "--port") understood = load::parse_count(value, chosen.port) && chosen.port <= 65535;
    else if (name == "--queries") understood = load::parse_count(value, chosen.queries);
    else if (name == "--concurrency")
      understood = load::parse_count(value, chosen.concurrency) && chosen.concurrency > 0;
    else if (name == "--time-limit") understood = load::parse_count(value, chosen.time_limit_seconds);
    else if (name == "--query-limit") understood = load::parse_count(value, chosen.query_limit_seconds);
    else if (name == "--userid") chosen.user_id = value;
    else if (name == "--osname") chosen.os_name = value;
    else if (name == "--reply-form") {
      understood = value == "spaced" || value == "compact";
      chosen.compact_replies = value == "compact";
    } else {
      understood = false;
    }
    if (!understood) return false;
  }
  return argc % 2 == 1;
}

// Two valid ports that change from one query to the next and cover the range.
std::pair<unsigned, unsigned> ports_for(std::uint64_t index) {
  // Both factors are prime to 65535, so each port runs over the whole range.
  return {static_cast<unsigned>(1 + (index * 30011 + 1) % 65535),
          static_cast<unsigned>(1 + (index * 7919 + 113) % 65535)};
}

// The engine calls it with each client's index to build that client's script. It reads the options
// through a reference, so they must outlive the run.
class query_maker {
 public:
  explicit query_maker(const options& chosen) : chosen_(chosen) {}

  // For index 0, ports_for gives 2 and 114. The request is "2, 114" plus CR LF, and the expected
  // reply is "2, 114 : USERID : UNIX : alice" plus CR LF, or "2,114:USERID:UNIX:alice" plus CR LF
  // in compact form. The ending stays the default, reading until the server closes.
  load::client_script operator()(std::uint64_t index) const {
    auto [local, remote] = ports_for(index);
    load::client_script script;
    script.request = std::to_string(local) + ", " + std::to_string(remote) + "\r\n";
    const std::string numbers = std::to_string(local) + (chosen_.compact_replies ? "," : ", ") + std::to_string(remote);
    const char* colon = chosen_.compact_replies ? ":" : " : ";
    script.expected = numbers + colon + "USERID" + colon + chosen_.os_name + colon + chosen_.user_id + "\r\n";
    return script;
  }

 private:
  const options& chosen_;
};

// Outcome counts are indexed by the enum's value, latencies are in microseconds, and reported
// counts the failures already printed to stderr.
struct tally {
  std::array<std::uint64_t, load::outcome_count> by_outcome{};
  std::vector<std::int64_t> latencies_us;  // of the answered queries
  int reported = 0;
};

// Only the first five failures are printed, each showing the request without its final CR LF and
// at most 80 bytes of what came back.
void note_result(tally& counts, const load::client_script& script, const load::client_result& result) {
  ++counts.by_outcome[static_cast<std::size_t>(result.result)];
  if (result.result == load::outcome::ok) {
    counts.latencies_us.push_back(std::chrono::duration_cast<std::chrono::microseconds>(result.took).count());
  } else if (counts.reported < 5) {
    ++counts.reported;
    std::fprintf(stderr, "ident_load: %s: sent \"%.*s\", got %zu bytes \"%s\"\n", load::outcome_name(result.result),
                 static_cast<int>(script.request.size() - 2), script.request.c_str(), result.received.size(),
                 result.received.substr(0, 80).c_str());
  }
}

// Picks the nearest rank below: fraction times (n - 1), truncated, so with 100 values 0.50 picks
// index 49 and 0.99 index 98. nth_element reorders values in place, which leaves later calls and
// the maximum unaffected. An empty vector gives 0.
std::int64_t percentile(std::vector<std::int64_t>& values, double fraction) {
  if (values.empty()) return 0;
  auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank), values.end());
  return values[rank];
}

void print_results(tally& counts, const load::run_summary& summary, std::uint64_t queries) {
  auto count = [&](load::outcome result) { return counts.by_outcome[static_cast<std::size_t>(result)]; };
  const std::uint64_t ok = count(load::outcome::ok);
  // timed_out is left out of failed and printed on its own.
  const std::uint64_t failed = count(load::outcome::wrong_reply) + count(load::outcome::reset) +
                               count(load::outcome::refused) + count(load::outcome::connect_failed);
  const double seconds = std::chrono::duration<double>(summary.elapsed).count();
  const std::int64_t p50 = percentile(counts.latencies_us, 0.50);
  const std::int64_t p99 = percentile(counts.latencies_us, 0.99);
  const std::int64_t most =
      counts.latencies_us.empty() ? 0 : *std::max_element(counts.latencies_us.begin(), counts.latencies_us.end());

  std::string line = "ok=" + std::to_string(ok) + " failed=" + std::to_string(failed);
  for (load::outcome kind : {load::outcome::wrong_reply, load::outcome::reset, load::outcome::refused,
                             load::outcome::connect_failed, load::outcome::timed_out}) {
    line += std::string(" ") + load::outcome_name(kind) + "=" + std::to_string(count(kind));
  }
  // Queries never started because the time limit came first.
  line += " not_started=" + std::to_string(queries - summary.started);
  char figures[160];
  // qps counts only ok queries over the whole elapsed time, and is zero when no time elapsed.
  std::snprintf(figures, sizeof figures, " elapsed_s=%.3f qps=%.1f p50_us=%lld p99_us=%lld max_us=%lld", seconds,
                seconds > 0 ? static_cast<double>(ok) / seconds : 0.0, static_cast<long long>(p50),
                static_cast<long long>(p99), static_cast<long long>(most));
  std::puts((line + figures).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  options chosen;
  if (!read_options(argc, argv, chosen)) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::string why;
  // The cast is exact, since read_options held the port to 65535.
  auto where = load::loopback_target(chosen.address, static_cast<std::uint16_t>(chosen.port), why);
  if (!where) {
    std::fprintf(stderr, "ident_load: %s; only loopback targets are allowed\n", why.c_str());
    return 2;
  }
  load::run_limits limits;
  limits.clients = chosen.queries;
  limits.time_limit = std::chrono::seconds(chosen.time_limit_seconds);
  limits.client_limit = std::chrono::seconds(chosen.query_limit_seconds);

  tally counts;
  // Reserved up front so that recording up to ten million latencies does not reallocate during the
  // run.
  counts.latencies_us.reserve(std::min<std::uint64_t>(chosen.queries, 10'000'000));
  query_maker queries(chosen);
  // Every client gets the same fixed concurrency; the engine still starts at 16 in flight and
  // grows toward it.
  const unsigned concurrency = static_cast<unsigned>(chosen.concurrency);
  load::run_summary summary = load::run_clients(
      *where, limits, queries, [concurrency](std::uint64_t) { return concurrency; },
      [&counts](std::uint64_t, const load::client_script& script, const load::client_result& result) {
        note_result(counts, script, result);
      });
  // Results are printed even when the time limit cut the run short, and not_started shows how many
  // queries never ran.
  print_results(counts, summary, chosen.queries);
  // Exits with 0 whatever the outcomes; only bad options or a non-loopback target give 2.
  return 0;
}
