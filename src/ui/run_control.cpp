#include "ui/run_control.h"

#include <QFile>
#include <QMetaObject>
#include <chrono>
#include <new>

namespace tarvik {

// What a run says, handed over to the window's thread as it comes.
class RunControl::Report final : public RunReport {
 public:
  explicit Report(RunControl& control) : control_(control) {}
  void Log(const std::string& line) override {
    control_.Post([c = &control_, text = QFile::decodeName(QByteArray::fromStdString(line))] { emit c->logLine(text); });
  }
  void Progress(std::int64_t percent) override {
    control_.Post([c = &control_, percent] { emit c->progress(static_cast<int>(percent)); });
  }
  void Ratio(std::int64_t perMille) override {
    control_.Post([c = &control_, perMille] { emit c->ratio(static_cast<int>(perMille)); });
  }

 private:
  RunControl& control_;
};

RunControl::RunControl(QObject* parent) : QObject(parent) {}

RunControl::~RunControl() {
  RequestStop();
  Join();
}

template <typename F>
void RunControl::Post(F&& what) {
  // Dropped, not run, should this object go first.
  QMetaObject::invokeMethod(this, std::forward<F>(what), Qt::QueuedConnection);
}

void RunControl::Join() {
  if (thread_.joinable()) thread_.join();
}

void RunControl::Start(std::vector<RunJob> jobs) {
  if (running_ || jobs.empty()) return;
  Join();
  running_ = true;
  stopBatch_ = false;
  thread_ = std::thread([this, jobs = std::move(jobs)]() mutable { RunAll(std::move(jobs)); });
}

void RunControl::RequestStop() {
  stopBatch_ = true;
  std::lock_guard<std::mutex> lock(currentLock_);
  if (current_) current_->stop.Request();
}

void RunControl::RunAll(std::vector<RunJob> jobs) {
  const int count = static_cast<int>(jobs.size());
  for (int k = 0; k < count && !stopBatch_; ++k) {
    Post([this, k, count] { emit fileStarted(k, count); });
    Report report(*this);
    {
      std::lock_guard<std::mutex> lock(currentLock_);
      current_ = &report;
      if (stopBatch_) report.stop.Request();
    }
    FileResult result;
    const auto start = std::chrono::steady_clock::now();
    try {
      result.outcome = Run(jobs[static_cast<std::size_t>(k)], report);
    } catch (const std::bad_alloc&) {
      result.raisedError = "Out of memory.";
    } catch (const std::exception& error) {
      result.raisedError = QFile::decodeName(error.what());
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    {
      std::lock_guard<std::mutex> lock(currentLock_);
      current_ = nullptr;
    }
    Post([this, k, result] { emit fileFinished(k, result); });
  }
  Post([this] {
    Join();
    running_ = false;
    emit finished();
  });
}

}  // namespace tarvik
