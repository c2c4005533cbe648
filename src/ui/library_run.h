// A library checked against the disc lists from the window: the check runs
// on a thread of its own and the window only watches, as it watches a
// conversion. Its signals are emitted on that thread and queued to the
// window's.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <string>
#include <thread>

#include "core/disc_list.h"

namespace tarvik {

struct LibraryRunResult {
  QString summary;      // what the box says: each list's line, the bad and unknown images
  QString reportPath;   // the report saved, every image's line; empty when it could not be
  bool warns = false;   // a bad dump, a damaged image or one in no list
  bool interrupted = false;
};

class LibraryRun : public QObject {
  Q_OBJECT

 public:
  explicit LibraryRun(QObject* parent = nullptr);
  // Stops a check still going and waits for it.
  ~LibraryRun() override;

  // Checks every image in `folder` against `lists` (which must outlive the
  // check), saving the report as `reportPath` (its folder made if need be);
  // nothing when one is going.
  void Start(const DiscLists& lists, const std::string& folder, const std::string& reportPath);
  void RequestStop() { stop_ = true; }
  // From Start until `finished` has been handled.
  bool Running() const { return running_; }

 signals:
  void imageStarted(int index, int count, const QString& name);
  void progress(int percent);  // of the whole library
  void finished(const tarvik::LibraryRunResult& result);

 private:
  void Check(const DiscLists& lists, const std::string& folder, const std::string& reportPath);

  bool running_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tarvik
