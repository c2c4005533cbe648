#include "ui/batch.h"

#include <QFile>
#include <QFileInfo>

#include "core/source_kind.h"
#include "platform/file.h"
#include "platform/path_names.h"
#include "ui/dropped_files.h"

namespace tarvik {
namespace {

// The mode that converts a file the way its content asks: a CSO or ZSO
// image decompresses, anything else compresses in the compression mode
// selected. A file that cannot be read goes by its name.
DropPlan PlanByContent(const std::string& path, ConversionMode selected) {
  DropPlan plan = PlanForDroppedFile(path, selected);
  try {
    const File file = File::OpenRead(path);
    const SourceHead head = LookAtSource(file);
    if (head.kind == SourceKind::Compressed) {
      plan.mode = DecompressionModeFor(head.container);
      plan.destination = WithExtension(path, ".iso");
    } else if (head.kind == SourceKind::DiscImage) {
      plan.mode = Describe(selected).compresses ? selected : ConversionMode::IsoToCso;
      plan.destination = WithExtension(path, std::string(".") + Describe(plan.mode).destinationSuffix);
    }
  } catch (const FileError&) {
  }
  return plan;
}

}  // namespace

QString FromPath(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

QString FileNameOf(const std::string& path) { return QFileInfo(FromPath(path)).fileName(); }

std::vector<BatchFile> PlanBatch(const std::vector<std::string>& paths, ConversionMode selected, PlanBy by) {
  std::vector<BatchFile> files;
  for (const std::string& path : paths) {
    const DropPlan plan = by == PlanBy::Content ? PlanByContent(path, selected) : PlanForDroppedFile(path, selected);
    BatchFile file;
    file.job.source = path;
    file.job.destination = plan.destination;
    file.mode = plan.mode;
    files.push_back(std::move(file));
  }
  return files;
}

void SetJobs(std::vector<BatchFile>& files, std::int32_t level) {
  for (BatchFile& file : files) {
    const ModeDescription& mode = Describe(file.mode);
    file.job.direction = mode.compresses ? RunDirection::Compress : RunDirection::Decompress;
    file.job.level = level;
    file.job.options.format = mode.format;
  }
}

namespace {

enum class FileEnd { Converted, Failed, Skipped, Stopped };

// How a file of a batch ended: a stop may have ended it or come before its turn.
FileEnd EndOf(const BatchFile& file) {
  if (file.skipped) return FileEnd::Skipped;
  if (!file.ended) return FileEnd::Stopped;
  if (!file.result.raisedError.empty()) return FileEnd::Failed;
  switch (file.result.outcome.end) {
    case RunEnd::Completed: return FileEnd::Converted;
    case RunEnd::Interrupted: return FileEnd::Stopped;
    case RunEnd::Failed: break;
  }
  return FileEnd::Failed;
}

}  // namespace

QString FailureReason(const BatchFile& file) {
  if (!file.result.raisedError.empty()) return FromPath(file.result.raisedError);
  return FromPath(PlainWords(file.result.outcome));
}

QString ResultLine(const BatchFile& file) {
  const QString name = FileNameOf(file.job.source) + ": ";
  switch (EndOf(file)) {
    case FileEnd::Converted: return name + "converted";
    case FileEnd::Skipped: return name + "skipped";
    case FileEnd::Stopped: return name + "stopped";
    case FileEnd::Failed: break;
  }
  return name + "failed: " + FailureReason(file);
}

QString BatchSummary(const std::vector<BatchFile>& files) {
  int converted = 0, failed = 0, skipped = 0, stopped = 0;
  QStringList failures;
  for (const BatchFile& file : files) {
    switch (EndOf(file)) {
      case FileEnd::Converted: ++converted; break;
      case FileEnd::Skipped: ++skipped; break;
      case FileEnd::Stopped: ++stopped; break;
      case FileEnd::Failed:
        ++failed;
        failures << FileNameOf(file.job.source) + ": " + FailureReason(file);
        break;
    }
  }
  QString text = QString("%1 converted, %2 failed, %3 skipped").arg(converted).arg(failed).arg(skipped);
  if (stopped > 0) text += QString(", %1 stopped").arg(stopped);
  text += ".";
  if (!failures.isEmpty()) text += "\n\n" + failures.join("\n");
  return text;
}

}  // namespace tarvik
