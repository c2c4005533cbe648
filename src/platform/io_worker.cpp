/*
 * Runs queued jobs one at a time on one thread, so that a plain count of completed jobs tells
 * which tickets are done. One condition variable announces both new work and finished work, so
 * every change wakes all sleepers.
 */
#include "platform/io_worker.h"

namespace tarvik {

IoWorker::IoWorker() : thread_([this] { Loop(); }) {}

IoWorker::~IoWorker() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::uint64_t IoWorker::Submit(Job job) {
  std::uint64_t ticket;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    ticket = ++submitted_;
  }
  changed_.notify_all();
  return ticket;
}

void IoWorker::WaitFor(std::uint64_t ticket) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return completed_ >= ticket; });
}

void IoWorker::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return quit_ || !queue_.empty(); });
    if (queue_.empty()) return;  // quitting, and nothing left to do
    Job job = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked while the job runs, so that the owner can go on submitting.
    lock.unlock();
    job();
    lock.lock();
    ++completed_;
    changed_.notify_all();
  }
}

}  // namespace tarvik
