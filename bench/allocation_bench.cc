// Heap allocations per answered query, over the whole path an answered query
// takes: the pass that accepts the client (its record, its name, a lookup with
// --logfile), and the pass that reads, replies, writes the log entry and shows
// the new count in the tooltip and the service manager's status.
//
// Our own code allocates with operator new, which this program replaces to count
// apart: the client's record (the one nothrow new the design allows per client)
// and anything else, which should be nothing. The C libraries under us (sd-bus
// for its signal messages, c-ares, the C library) allocate with malloc, counted
// apart too. Run it under `dbus-run-session` to have a session bus, and so the
// tray's own traffic, in the figures.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "desktop/desktop.h"
#include "loopback_client.h"
#include "net/startup.h"
#include "service/event_log.h"
#include "service/service_loop.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

bool counting = false;
std::size_t records = 0;      // nothrow new: connection records
std::size_t allocations = 0;  // every other operator new
std::size_t mallocs = 0;      // malloc, calloc and realloc from the C libraries

void* allocate(std::size_t size, std::size_t& counter) {
  if (counting) ++counter;
  return __libc_malloc(size == 0 ? 1 : size);
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) noexcept {
  if (counting) ++mallocs;
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  if (counting) ++mallocs;
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) noexcept {
  if (counting) ++mallocs;
  return __libc_realloc(pointer, size);
}
void free(void* pointer) noexcept {
  __libc_free(pointer);
}
}

void* operator new(std::size_t size) {
  if (void* pointer = allocate(size, allocations)) return pointer;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, records);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, allocations);
}
void operator delete(void* pointer) noexcept {
  __libc_free(pointer);
}
void operator delete[](void* pointer) noexcept {
  __libc_free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  __libc_free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  __libc_free(pointer);
}

namespace {

// One answered query; the counters cover only the two passes of the service.
void answer_one(service_loop& loop, std::uint16_t port) {
  int client = connect_to_loopback(port);
  ::send(client, "6193, 23\r\n", 10, 0);
  counting = true;
  serve_one_pass(loop);  // accepts
  serve_one_pass(loop);  // reads and answers
  counting = false;
  char reply[256];
  if (::recv(client, reply, sizeof reply, 0) <= 0) std::abort();
  ::close(client);
}

// Arg 0: no event log. Arg 1: with a log file, and so with names looked up.
void allocations_per_answered_query(benchmark::State& state) {
  if (net::startup().failure != net::startup_failure::none) std::abort();
  char directory[] = "/tmp/wrenfold-bench-XXXXXX";
  if (mkdtemp(directory) == nullptr) std::abort();
  const std::string log_path = std::string(directory) + "/wrenfold.log";

  settings config;
  config.user_id = "alice";
  if (state.range(0) == 1) {
    config.log_file = log_path;
    config.resolve_names = true;
  }
  start_event_log();
  net::listen_result listening = net::open_listener(0, listen_backlog);
  if (listening.failed_step != net::listen_step::done) std::abort();
  std::uint16_t port = net::local_port(listening.listener);
  service_loop loop(config, std::move(listening.listener));
  loop.on_answered = desktop::refresh_tooltip;
  desktop::start(config.user_id);

  answer_one(loop, port);  // the first lookup, and whatever is made once, come before the count
  records = allocations = mallocs = 0;
  for (auto _ : state) answer_one(loop, port);

  const auto queries = static_cast<double>(state.iterations());
  state.counters["records"] = static_cast<double>(records) / queries;
  state.counters["other_new"] = static_cast<double>(allocations) / queries;
  state.counters["c_mallocs"] = static_cast<double>(mallocs) / queries;
  desktop::stop();
  ::unlink(log_path.c_str());
  ::rmdir(directory);
}

}  // namespace

BENCHMARK(allocations_per_answered_query)->ArgName("logfile")->Arg(0)->Arg(1)->Iterations(2000);
