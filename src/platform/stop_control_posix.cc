#include "platform/stop_control.h"

#include <csignal>

#include "net/wait.h"
#include "common/stop_request.h"

namespace platform {
namespace {

extern "C" void on_stop_signal(int /*signal_number*/) {
  deliver_stop_request();
  net::cancel_blocking_call();
}

}  // namespace

void install_stop_control() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // Restarted calls: a stop must not make a log write or a bus call fail half-way.
  // poll(2) is never restarted, and the handler's wake-up ends it anyway.
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal_number, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace platform
