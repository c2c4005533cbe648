#include "ui/run_control.h"

#include <QFile>
#include <QMetaObject>
#include <new>

namespace tarvik {

// What a run says, queued for the window's thread as it comes.
class RunControl::Report final : public RunReport {
 public:
  explicit Report(RunControl& control) : control_(control) {}
  void Log(const std::string& line) override { control_.Send({Message::Kind::Log, 0, 0, 0, line, {}}); }
  void Progress(std::int64_t percent) override { control_.Send({Message::Kind::Progress, 0, 0, percent, {}, {}}); }
  void Ratio(std::int64_t perMille) override { control_.Send({Message::Kind::Ratio, 0, 0, perMille, {}, {}}); }

 private:
  RunControl& control_;
};

RunControl::RunControl(QObject* parent) : QObject(parent) {}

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

void RunControl::Send(Message message) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    inbox_.push_back(std::move(message));
    wake = !wakePending_;
    wakePending_ = true;
  }
  // Dropped, not delivered, should this object go first.
  if (wake) QMetaObject::invokeMethod(this, "Deliver", Qt::QueuedConnection);
}

void RunControl::Deliver() {
  std::vector<Message> messages;
  {
    std::lock_guard<std::mutex> lock(lock_);
    messages.swap(inbox_);
    wakePending_ = false;
  }
  for (const Message& message : messages) {
    switch (message.kind) {
      case Message::Kind::FileStarted: emit fileStarted(message.index, message.count); break;
      case Message::Kind::Log: emit logLine(QFile::decodeName(QByteArray::fromStdString(message.text))); break;
      case Message::Kind::Progress: emit progress(static_cast<int>(message.value)); break;
      case Message::Kind::Ratio: emit ratio(static_cast<int>(message.value)); break;
      case Message::Kind::FileFinished: emit fileFinished(message.index, message.result); break;
      case Message::Kind::Finished:
        Join();
        running_ = false;
        emit finished();
        break;
    }
  }
}

void RunControl::RunAll(std::vector<RunJob> jobs) {
  const int count = static_cast<int>(jobs.size());
  // The first file always runs: a stop asked for before it got going ends
  // it at its first block, and it says so itself. No later file starts.
  for (int k = 0; k < count && (k == 0 || !stopBatch_); ++k) {
    Send({Message::Kind::FileStarted, k, count, 0, {}, {}});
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
    Send({Message::Kind::FileFinished, k, count, 0, {}, std::move(result)});
  }
  Send({Message::Kind::Finished, 0, count, 0, {}, {}});
}

}  // namespace tarvik
