// Conversion jobs run one after the other on a thread of their own. The
// window only watches: it gets each file's start, the run's log lines and
// bar positions, each file's result and the batch's end as signals on its
// own thread, so nothing it shows (a box, a question) holds a run up.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <string>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/run_job.h"

namespace tarvik {

// How one file of a batch ended.
struct FileResult {
  RunOutcome outcome;
  // An error raised by the run (a file the system refused), as its words
  // (the file system's bytes); empty when the run returned.
  std::string raisedError;
};

class RunControl : public QObject {
  Q_OBJECT

 public:
  explicit RunControl(QObject* parent = nullptr);
  // Stops a run still going at its next block and waits for it.
  ~RunControl() override;

  // Runs `jobs` in order; nothing when a batch is already going on.
  void Start(std::vector<RunJob> jobs);
  // The file being converted stops at its next block; no later one starts.
  void RequestStop();
  // From Start until `finished` has been handled.
  bool Running() const { return running_; }

 signals:
  void fileStarted(int index, int count);
  void logLine(const QString& line);
  void progress(int percent);
  void ratio(int perMille);
  void fileFinished(int index, const tarvik::FileResult& result);
  // After the last file (or the one a stop ended); the thread is gone.
  void finished();

 private:
  class Report;
  // What the run's thread tells this object's thread, in order.
  struct Message {
    enum class Kind { FileStarted, Log, Progress, Ratio, FileFinished, Finished } kind;
    int index = 0;
    int count = 0;
    std::int64_t value = 0;
    std::string text;
    FileResult result;
  };
  void RunAll(std::vector<RunJob> jobs);
  // From the run's thread: queues `message` and wakes this object's thread
  // once for all that wait.
  void Send(Message message);
  // On this object's thread: hands what waits over as signals.
  Q_INVOKABLE void Deliver();
  void Join();

  bool running_ = false;
  std::atomic<bool> stopBatch_{false};
  std::mutex lock_;
  Report* current_ = nullptr;      // the report of the run going on, under lock_
  std::vector<Message> inbox_;     // under lock_
  bool wakePending_ = false;       // under lock_
  std::thread thread_;
};

}  // namespace tarvik
