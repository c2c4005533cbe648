/*
 * Numbers each job as it is queued and keeps one flag per ticket from the oldest unfinished one
 * on, so that jobs may end in any order. Workers sleep on queued_, callers on finished_. The mutex
 * guards the queue, the flags and the counters, and is released while a job runs.
 */
#include "platform/worker_pool.h"

#include <sched.h>

#include <algorithm>

namespace tarvik {

unsigned AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

WorkerPool::WorkerPool(unsigned threads) {
  threads = std::max(1u, threads);
  threads_.reserve(threads);
  for (unsigned worker = 0; worker < threads; ++worker)
    threads_.emplace_back([this, worker] { Loop(worker); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    // Dropped tickets are never marked done, so no caller may still be waiting for one.
    queue_.clear();
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::uint64_t WorkerPool::Submit(Job job) {
  std::uint64_t ticket;
  {
    std::lock_guard lock(mutex_);
    ticket = ++submitted_;
    queue_.emplace_back(ticket, std::move(job));
    done_.push_back(false);
  }
  queued_.notify_one();
  return ticket;
}

void WorkerPool::MarkDone(std::uint64_t ticket) {
  // With tickets 1 to 3 open, 2 ending first only sets its flag; when 1 ends, both flags go and
  // firstOpen_ becomes 3.
  done_[ticket - firstOpen_] = true;
  while (!done_.empty() && done_.front()) {
    done_.pop_front();
    ++firstOpen_;
  }
}

void WorkerPool::WaitFor(std::uint64_t ticket) {
  std::unique_lock lock(mutex_);
  // The ticket must come from Submit, or the index passes the end of done_.
  finished_.wait(lock, [&] { return ticket < firstOpen_ || done_[ticket - firstOpen_]; });
}

void WorkerPool::Drain() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return firstOpen_ > submitted_; });
}

void WorkerPool::Loop(unsigned worker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return quit_ || !queue_.empty(); });
    if (quit_) return;
    auto [ticket, job] = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job(worker);
    lock.lock();
    MarkDone(ticket);
    finished_.notify_all();
  }
}

}  // namespace tarvik
