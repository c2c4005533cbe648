/*
 * Passes one job at a time to a single thread through one slot guarded by mutex_, with busy_
 * marking it taken until Loop has stored the result.
 */
#include "ui/platform_ops/io_worker.h"

namespace tarvik {

IoWorker::IoWorker() : thread_([this] { Loop(); }) {}

IoWorker::~IoWorker() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void IoWorker::Submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    job_ = std::move(job);
    busy_ = true;
  }
  changed_.notify_all();
}

long IoWorker::Wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  return result_;
}

void IoWorker::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return quit_ || (busy_ && job_); });
    if (quit_) return;
    Job job = std::move(job_);
    // A moved-from std::function may still test true, so the slot is emptied by hand.
    job_ = nullptr;
    lock.unlock();
    const long result = job();
    lock.lock();
    result_ = result;
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace tarvik
