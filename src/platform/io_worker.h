// A helper thread that runs pieces of file I/O in order, beside its owner, so
// that reading ahead and writing behind overlap with the conversion.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tarvik {

class IoWorker {
 public:
  using Job = std::function<void()>;

  IoWorker();
  IoWorker(const IoWorker&) = delete;
  IoWorker& operator=(const IoWorker&) = delete;
  ~IoWorker();  // runs every job still queued, then ends the thread

  // Queues `job` behind the others and returns its ticket (1, 2, ...).
  std::uint64_t Submit(Job job);
  // Returns once the job with `ticket`, and every job before it, has run.
  void WaitFor(std::uint64_t ticket);

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  std::uint64_t submitted_ = 0;
  std::uint64_t completed_ = 0;
  bool quit_ = false;
  std::thread thread_;  // last: starts once the rest is set up
};

}  // namespace tarvik
