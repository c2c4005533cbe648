// Conversion jobs run one after the other on a thread of their own. The
// window only watches: each file's start, the run's log lines and bar
// positions, each file's result and the batch's end are signals emitted on
// the run's thread, which Qt queues to the window's, so nothing the window
// shows (a box, a question) holds a run up.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <string>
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
  // Emitted on the run's thread: a receiver on the window's thread, connected
  // as Qt connects by default, gets them queued, in the order they came.
  void fileStarted(int index, int count);
  void logLine(const QString& line);
  void progress(int percent);
  void ratio(int perMille);
  void fileFinished(int index, const tarvik::FileResult& result);
  // After the last file (or the one a stop ended); the thread is gone.
  void finished();

 private:
  class Report;
  // On the run's thread: each signal is emitted from there, and Qt queues it
  // to the window's thread, in order.
  void RunAll(std::vector<RunJob> jobs);
  void Join();

  bool running_ = false;
  std::atomic<bool> stopBatch_{false};
  std::mutex lock_;
  Report* current_ = nullptr;  // the report of the run going on, under lock_
  std::thread thread_;
};

}  // namespace tarvik
