// What the window says of a file while it converts: which file of a batch,
// how far, the speed and the time left, on the label above the bar and for
// the screen reader.
#pragma once

#include <QString>
#include <chrono>

namespace tarvik {

class ProgressWords {
 public:
  using Clock = std::chrono::steady_clock;

  // File `index` (from 0) of `count` starts at `now`; `sourceBytes` is the
  // size of the file read, which the speed is of.
  void Start(const QString& name, int index, int count, qint64 sourceBytes, Clock::time_point now);

  // The file's name, as the words give it.
  const QString& Name() const { return name_; }
  // The label before any progress: "Progress:" or "Progress: file 2 of 5".
  const QString& Label() const { return labelPrefix_; }
  // For the screen reader, before any progress: "File 2 of 5, disc.iso: starting".
  QString Starting() const;

  struct Words {
    QString status;  // "disc.iso: 40 %, about 0:03 left"
    QString label;   // "Progress: 35.9 MB/s, about 0:03 left"; empty until the speed means something
  };
  // At `percent` and `now`: the speed shows once the file has run `speedAfter`.
  Words At(int percent, Clock::time_point now, std::chrono::milliseconds speedAfter) const;

 private:
  QString name_;
  QString statusPrefix_;  // "File 2 of 5, " in a batch; empty for one file
  QString labelPrefix_;
  qint64 sourceBytes_ = 0;
  Clock::time_point start_;
};

}  // namespace tarvik
