#include "ui/run_control.h"

#include <QFile>
#include <new>

namespace tarvik {

// What a run says, emitted on the run's thread as it comes.
class RunControl::Report final : public RunReport {
 public:
  explicit Report(RunControl& control) : control_(control) {}
  void Log(const std::string& line) override { emit control_.logLine(QFile::decodeName(QByteArray::fromStdString(line))); }
  void Progress(std::int64_t percent) override { emit control_.progress(static_cast<int>(percent)); }
  void Ratio(std::int64_t perMille) override { emit control_.ratio(static_cast<int>(perMille)); }

 private:
  RunControl& control_;
};

RunControl::RunControl(QObject* parent) : QObject(parent) {
  // Connected before anyone else's slot: by the time the batch's end reaches
  // the window, the thread is gone and Running() says so.
  connect(this, &RunControl::finished, this, [this] {
    Join();
    running_ = false;
  }, Qt::QueuedConnection);
}

RunControl::~RunControl() {
  RequestStop();
  Join();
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
  std::lock_guard<std::mutex> lock(lock_);
  if (current_) current_->stop.Request();
}

void RunControl::RunAll(std::vector<RunJob> jobs) {
  const int count = static_cast<int>(jobs.size());
  // The first file always runs: a stop asked for before it got going ends
  // it at its first block, and it says so itself. No later file starts.
  for (int k = 0; k < count && (k == 0 || !stopBatch_); ++k) {
    emit fileStarted(k, count);
    Report report(*this);
    {
      std::lock_guard<std::mutex> lock(lock_);
      current_ = &report;
      if (stopBatch_) report.stop.Request();
    }
    FileResult result;
    try {
      result.outcome = Run(jobs[static_cast<std::size_t>(k)], report);
    } catch (const std::bad_alloc&) {
      result.raisedError = "Out of memory.";
    } catch (const std::exception& error) {
      result.raisedError = error.what();
    }
    {
      std::lock_guard<std::mutex> lock(lock_);
      current_ = nullptr;
    }
    emit fileFinished(k, result);
  }
  emit finished();
}

}  // namespace tarvik
