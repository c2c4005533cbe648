// A helper thread that runs one piece of file I/O at a time beside its owner,
// so that reading ahead and writing behind overlap with the conversion.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarvik {

class IoWorker {
 public:
  // A job returns a byte count, or minus the errno of a refusal.
  using Job = std::function<long()>;

  IoWorker();
  IoWorker(const IoWorker&) = delete;
  IoWorker& operator=(const IoWorker&) = delete;
  ~IoWorker();  // waits for the job in hand, then ends the thread

  // Starts `job`. The job given before must have been waited for.
  void Submit(Job job);
  // Waits for the job in hand and returns its result.
  long Wait();

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  Job job_;
  bool busy_ = false;
  bool quit_ = false;
  long result_ = 0;
  std::thread thread_;  // last: starts once the rest is set up
};

}  // namespace tarvik
