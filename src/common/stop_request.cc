#include "common/stop_request.h"

namespace {

// A request that came while no loop was routed in. Globals, because a signal
// handler has nothing else to reach; nothing but this file touches them.
std::atomic<bool> request_before_route{false};
std::atomic<std::atomic<bool>*> routed_flag{&request_before_route};

}  // namespace

void deliver_stop_request() {
  routed_flag.load()->store(true);
}

stop_route::stop_route(std::atomic<bool>& flag) {
  // A request delivered before the store set request_before_route, which is
  // handed on (and taken, so that it is handed on once); one after it sets flag.
  routed_flag.store(&flag);
  if (request_before_route.exchange(false)) flag.store(true);
}

stop_route::~stop_route() {
  routed_flag.store(&request_before_route);
}
