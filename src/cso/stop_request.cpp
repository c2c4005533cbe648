/*
 * One flag for the whole process, so runs cannot be stopped separately.
 */
#include "cso/stop_request.h"

namespace tarvik {

std::atomic<bool> StopRequested{false};

}  // namespace tarvik
