// handle_request_bytes on a typical request and on the longest line a request may
// hold: what the exchange decides for one read, with no socket and no log (the
// loop sends and logs; loop_bench.cc measures that).
#include <benchmark/benchmark.h>

#include <string>

#include "service/exchange.h"

namespace {

void answer_request(benchmark::State& state, const std::string& request) {
  settings config;
  config.user_id = "alice";
  request_buffer client;
  for (auto _ : state) {
    client.request_len = 0;  // a fresh connection: nothing held yet
    request_decision decision = handle_request_bytes(client, request.data(), request.size(), config);
    benchmark::DoNotOptimize(decision);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(request.size()));
}

void typical_request(benchmark::State& state) {
  answer_request(state, "6193, 23\r\n");
}

// 1019 characters, the most a line may hold, with the numbers at its end so that
// the number reader walks the whole line too.
void longest_request(benchmark::State& state) {
  const std::string numbers = "6193, 23";
  answer_request(state, std::string(1019 - numbers.size(), ' ') + numbers + "\r\n");
}

}  // namespace

BENCHMARK(typical_request);
BENCHMARK(longest_request);
