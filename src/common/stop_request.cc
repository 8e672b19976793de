#include "common/stop_request.h"

std::atomic<bool> stop_requested{false};
