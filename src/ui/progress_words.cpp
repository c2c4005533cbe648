/*
 * Builds the texts from prefixes and a start time that Start stores once per file. Start has to
 * come first, as At measures the elapsed time from start_ and changes nothing itself.
 */
#include "ui/progress_words.h"

#include <QLocale>

namespace tarvik {
namespace {

// "1:05" for 65 seconds.
QString MinutesAndSeconds(double seconds) {
  // Rounded before splitting, so 59.6 seconds gives 1:00 and not 0:60.
  const auto whole = static_cast<long long>(seconds + 0.5);
  return QString("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QChar('0'));
}

}  // namespace

void ProgressWords::Start(const QString& name, int index, int count, qint64 sourceBytes, Clock::time_point now) {
  name_ = name;
  statusPrefix_ = count > 1 ? QString("File %1 of %2, ").arg(index + 1).arg(count) : QString();
  labelPrefix_ = count > 1 ? QString("Progress: file %1 of %2").arg(index + 1).arg(count) : "Progress:";
  sourceBytes_ = sourceBytes;
  start_ = now;
}

QString ProgressWords::Starting() const { return statusPrefix_ + name_ + ": starting"; }

ProgressWords::Words ProgressWords::At(int percent, Clock::time_point now, std::chrono::milliseconds speedAfter) const {
  Words words{statusPrefix_ + name_ + QString(": %1 %").arg(percent), {}};
  // Zero would divide by zero below, and at 100 nothing is left.
  if (percent <= 0 || percent >= 100) return words;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // Assumes a steady pace: 40 % after 2 seconds leaves 2 * 60 / 40 = 3 seconds.
  const QString left = "about " + MinutesAndSeconds(elapsed * (100 - percent) / percent) + " left";
  words.status += ", " + left;
  // The speed is of the source read; shown once it means something.
  if (elapsed > 0 && elapsed >= std::chrono::duration<double>(speedAfter).count()) {
    // 100,000,000 bytes at 40 % after 2 seconds make 20,000,000 a second.
    const auto perSecond = static_cast<qint64>(static_cast<double>(sourceBytes_) * percent / 100 / elapsed);
    const QString speed = QLocale::c().formattedDataSize(perSecond, 1, QLocale::DataSizeSIFormat) + "/s";
    words.label = labelPrefix_ + (labelPrefix_.endsWith(':') ? " " : ", ") + speed + ", " + left;
  }
  return words;
}

}  // namespace tarvik
