// A fixed set of worker threads that run jobs from one queue.
//
// Jobs may finish in any order; a caller that needs their results in order
// waits for each job's ticket in turn (the shape of an ordered pipeline: hand
// out numbered jobs, consume them strictly by number, keep a bounded number
// in flight). Each job is told which worker runs it, so that per-worker state
// (a codec's memory) needs no lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvik {

// The number of cores this process may run on (its CPU affinity), at least 1.
unsigned AvailableCores();

class WorkerPool {
 public:
  using Job = std::function<void(unsigned worker)>;

  // Starts `threads` workers (at least 1), numbered 0 to threads - 1.
  explicit WorkerPool(unsigned threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Drops the jobs that have not started, waits for the running ones, and
  // ends the threads.
  ~WorkerPool();

  // Queues `job` and returns its ticket (1, 2, ...).
  std::uint64_t Submit(Job job);
  // Returns once the job with `ticket` has run. With one worker, the jobs
  // run in the order they came: every earlier one has run too.
  void WaitFor(std::uint64_t ticket);
  // Returns once every job submitted so far has run.
  void Drain();

 private:
  void Loop(unsigned worker);
  void MarkDone(std::uint64_t ticket);  // with mutex_ held

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<std::pair<std::uint64_t, Job>> queue_;
  std::uint64_t submitted_ = 0;
  // done_[k] tells whether ticket firstOpen_ + k has run; tickets below
  // firstOpen_ have all run.
  std::deque<bool> done_;
  std::uint64_t firstOpen_ = 1;
  bool quit_ = false;
  std::vector<std::thread> threads_;  // last: started once the rest is set up
};

}  // namespace tarvik
