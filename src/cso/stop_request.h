// The stop request of a run. Set by whoever shows the run (the Stop button,
// Ctrl-C in the console, a test), cleared by a run when it starts, and read
// by the run before each block. Safe to set and read from any thread.
#pragma once

#include <atomic>

namespace tarvik {

extern std::atomic<bool> StopRequested;

}  // namespace tarvik
