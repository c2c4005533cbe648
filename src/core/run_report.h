// What a conversion run tells whoever watches it (the window, the console,
// a test), and how that watcher asks it to stop. The run knows nothing of
// buttons, boxes or event loops: it reports, and reads its stop token.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tarvik {

// One run's stop request: set from any thread (a Stop button, a signal
// handler, a test), read by the run before each block.
class StopToken {
 public:
  void Request() noexcept { requested_.store(true, std::memory_order_relaxed); }
  bool Requested() const noexcept { return requested_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> requested_{false};
};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets a stop token");

// Every call happens on the run's own thread; a watcher on another thread
// hands what it gets over to its own.
class RunReport {
 public:
  virtual ~RunReport() = default;

  // One log line, after all earlier ones.
  virtual void Log(const std::string& line) = 0;
  // The share of the image done, 0 to 100.
  virtual void Progress(std::int64_t percent) = 0;
  // Bytes written per 1000 bytes read so far (0 to about 1100).
  virtual void Ratio(std::int64_t perMille) = 0;
  // Just before block `block` is taken, in order; nothing by default. Cheap
  // enough to be called for every block.
  virtual void AtBlock(std::int64_t /*block*/) {}

  // This run's stop request.
  StopToken stop;
};

}  // namespace tarvik
