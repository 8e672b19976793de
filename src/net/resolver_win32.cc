// Reverse lookups with Windows' own resolver, which blocks for as long as it
// likes and cannot be cancelled. Each lookup runs on a short-lived helper thread
// that touches nothing but the lookup's own shared state, while the service's
// thread waits for it and serves window messages; at the limit or on a cancel
// the service thread walks away, and the helper finishes alone and frees what
// it shared.
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "net/resolver.h"
#include "net/resolver_win32.h"
#include "net/wake_win32.h"

namespace net {
namespace {

bool system_lookup(const ip_address& address, host_name_text& name) {
  const std::span<const std::uint8_t> bytes = address.bytes();
  const int family = address.family() == address_family::ipv4 ? AF_INET : AF_INET6;
  // The host entry is the calling thread's own, so the helper may use it freely.
  const hostent* host =
      gethostbyaddr(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), family);
  if (host == nullptr || host->h_name == nullptr) return false;
  const std::size_t length = std::strlen(host->h_name);
  if (length >= name.size()) return false;  // longer than any DNS name: counts as none
  std::memcpy(name.data(), host->h_name, length + 1);
  return true;
}

win32::blocking_lookup current_lookup = system_lookup;

// What the two threads share; whichever lets go last frees it.
struct lookup_job {
  lookup_job() : done(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  lookup_job(const lookup_job&) = delete;
  lookup_job& operator=(const lookup_job&) = delete;
  ~lookup_job() {
    if (done != nullptr) CloseHandle(done);
  }

  HANDLE done;
  ip_address address;
  host_name_text name{};
  std::atomic<bool> found{false};  // written before `done` is set
};

// The helper's whole life: the blocking call, then the signal, then letting go
// of the reference to Windows Sockets taken for it (see reverse_lookup).
void run_job(std::shared_ptr<lookup_job> job, win32::blocking_lookup lookup) {
  job->found.store(lookup(job->address, job->name));
  SetEvent(job->done);
  WSACleanup();
}

}  // namespace

namespace win32 {

void set_blocking_lookup(blocking_lookup lookup) {
  current_lookup = lookup != nullptr ? lookup : system_lookup;
}

}  // namespace win32

bool start_resolver() {
  return true;
}

void stop_resolver() {}

bool reverse_lookup(const ip_address& address, host_name_text& name, const lookup_options& options) {
  // Windows' resolver can only be asked to use the system's own servers.
  if (!options.servers.empty()) return false;
  auto job = std::make_shared<lookup_job>();
  if (job->done == nullptr) return false;
  job->address = address;
  // An abandoned helper may still be inside the resolver when the service shuts
  // Windows Sockets down; a reference of its own, taken here before it starts
  // and given back when it ends, keeps the library up under it until then.
  WSADATA unused{};
  if (WSAStartup(MAKEWORD(1, 1), &unused) != 0) return false;
  try {
    std::thread(run_job, job, current_lookup).detach();
  } catch (const std::system_error&) {
    WSACleanup();
    return false;  // no thread to be had: the client is named by its address
  }
  const auto until = deadline::steady::now() + std::chrono::milliseconds(options.limit_ms);
  if (win32::wait_serving_messages(job->done, until) != win32::wake_status::signalled) return false;
  if (!job->found.load()) return false;
  name = job->name;
  return true;
}

}  // namespace net
