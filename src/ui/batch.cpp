/*
 * Takes a batch from bare paths to its closing words. PlanBatch gives each path a mode and a
 * destination, SetJobs turns the mode into run settings, and the reporting functions read the
 * flags and the result that the run leaves in each BatchFile. EndOf alone decides how a file ended
 * for the result lines, the failure check and the summary, so these agree. LookAtPath, FitsMode
 * and WhyNotFor judge one path against a mode and need no batch.
 */
#include "ui/batch.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <filesystem>

#include "core/archive_source.h"
#include "core/source_kind.h"
#include "platform/file.h"
#include "platform/path_names.h"
#include "ui/dropped_files.h"
#include "ui/failure_words.h"

namespace tarvik {
namespace {

// The mode that converts a file the way its content asks: a CSO or ZSO
// image decompresses, a CUE/BIN set becomes a CHD, anything else
// compresses in the compression mode selected. A file that cannot be read
// goes by its name.
DropPlan PlanByContent(const std::string& path, ConversionMode selected) {
  // The plan made from the name stands unless the content replaces it: a file that cannot be read,
  // a raw CD track and unknown content all keep it.
  DropPlan plan = PlanForDroppedFile(path, selected);
  try {
    const File file = File::OpenRead(path);
    const SourceHead head = LookAtSource(file);
    if (head.kind == SourceKind::Compressed) {
      plan.mode = DecompressionModeFor(head.container);
      plan.destination = WithExtension(path, ".iso");
    } else if (head.kind == SourceKind::DiscImage || head.kind == SourceKind::CueSheet) {
      // A sheet takes the CD mode whatever is selected, so "game.cue" becomes "game.chd". A disc
      // image cannot be decompressed, so a selected decompression gives way to IsoToCso.
      plan.mode = head.kind == SourceKind::CueSheet        ? CueSetMode()
                  : Describe(selected).compresses ? selected
                                                  : ConversionMode::IsoToCso;
      // The suffix is kept without its dot, which WithExtension needs as part of the new
      // extension.
      plan.destination = WithExtension(path, std::string(".") + Describe(plan.mode).destinationSuffix);
    }
  } catch (const FileError&) {
  }
  return plan;
}

}  // namespace

SourceLook LookAtPath(const std::string& path) {
  std::error_code error;
  // exists() sets the error only when the file's status cannot be told, as in a folder closed to
  // the user. A file that is simply absent leaves it clear.
  if (!std::filesystem::exists(path, error)) return error ? SourceLook::Unreadable : SourceLook::Missing;
  try {
    const File file = File::OpenRead(path);
    switch (LookAtSource(file).kind) {
      // A CUE/BIN set restores (to an ISO, or to a set) as a compressed
      // image does, and compresses as an ISO does.
      case SourceKind::Compressed:
      case SourceKind::CueSheet: return SourceLook::Compressed;
      case SourceKind::DiscImage: return SourceLook::Image;
      case SourceKind::RawCdTrack: return SourceLook::CdTrack;
      case SourceKind::Unknown: break;
    }
  } catch (const FileError&) {
    return SourceLook::Unreadable;
  }
  // Only content of unknown kind gets this far. The archive check comes before the name, and the
  // suffix is compared without regard to case, so "GAME.ISO" still counts as an image.
  if (IsArchive(path)) return SourceLook::Archive;
  return QFileInfo(FromPath(path)).suffix().compare("iso", Qt::CaseInsensitive) == 0 ? SourceLook::Image
                                                                                    : SourceLook::Other;
}

bool FitsMode(SourceLook look, ConversionMode mode) {
  // A compressed image or a sheet fits both directions, a plain image only a compression, and the
  // other looks fit no mode.
  return look == SourceLook::Compressed || (look == SourceLook::Image && Describe(mode).compresses);
}

// Has to agree with FitsMode: the text is empty for just those pairs of look and mode that
// FitsMode accepts. A change to one needs the same change in the other.
QString WhyNotFor(SourceLook look, ConversionMode mode) {
  switch (look) {
    case SourceLook::Missing: return "does not exist";
    case SourceLook::Unreadable: return "cannot be read";
    case SourceLook::Other: return "is no disc image";
    case SourceLook::CdTrack: return "is a CD track: open its .cue sheet";
    case SourceLook::Archive: return "is an archive: tarvik-cli converts its images";
    case SourceLook::Image:
      if (!Describe(mode).compresses) return "is not a compressed image";
      break;
    case SourceLook::Compressed: break;
  }
  return {};
}

// Also used for whole messages, since a refusal by the system carries the path's bytes inside its
// text.
QString FromPath(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

QString FileNameOf(const std::string& path) { return QFileInfo(FromPath(path)).fileName(); }

// Keeps the order of the paths and gives each one an entry, repeated paths included. The jobs have
// only their source and destination until SetJobs is called.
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

// Call it again after changing a file's mode, since the direction and the format in the job are
// copies. The source and destination stay as planned, even if the new mode has another suffix.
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
  // The flags are tested before the result, because a file that was never run holds only a default
  // result. A raised error then counts as a failure whatever the outcome says.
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

// Called here only for files that EndOf reports as Failed; it does not check that itself.
QString FailureReason(const BatchFile& file) {
  if (!file.result.raisedError.empty()) return FromPath(file.result.raisedError);
  return FromPath(PlainWords(file.result.outcome));
}

QString DiscListLine(const DiscLists& lists, const BatchFile& file) { return DiscListSays(lists, file).line; }

DiscListWords DiscListSays(const DiscLists& lists, const BatchFile& file) {
  const RunOutcome& outcome = file.result.outcome;
  // Digests are required even for a CD, although its lookup then uses the track digests instead.
  if (lists.Size() == 0 || outcome.end != RunEnd::Completed || !outcome.digests)
    return {};
  // The image is the source of a compression, the destination of a decompression.
  const std::string& image =
      file.job.direction == RunDirection::Compress ? file.job.source : file.job.destination;
  // A CD is looked up by its tracks.
  const std::string name = std::filesystem::path(image).filename().string();
  const DiscLookup found = outcome.trackDigests.empty() ? lists.Find(*outcome.digests, name)
                                                        : lists.FindDisc(outcome.trackDigests, name);
  // The entry is read only for the first two verdicts, so a lookup that finds nothing need not
  // supply one.
  switch (found.verdict) {
    case DiscVerdict::Matches: {
      std::string games;
      // Several games can share one image: two matches read "matches LIST: A; B".
      for (const DiscEntry* entry : found.matches) games += (games.empty() ? "" : "; ") + entry->game;
      return {FromPath("matches " + found.entry->list + ": " + games), false};
    }
    case DiscVerdict::Differs:
      return {FromPath("differs from " + found.entry->game + " in " + found.entry->list + ": not the good dump"), true};
    case DiscVerdict::NotListed:
      break;
  }
  return {"not in the disc lists", true};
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

bool AnyFailed(const std::vector<BatchFile>& files) {
  // Skipped and stopped files do not count as failures.
  return std::any_of(files.begin(), files.end(), [](const BatchFile& file) { return EndOf(file) == FileEnd::Failed; });
}

QString BatchSummary(const std::vector<BatchFile>& files) {
  int converted = 0, failed = 0, skipped = 0, stopped = 0;
  qint64 in = 0, out = 0, images = 0, packed = 0;
  QStringList failures;
  for (const BatchFile& file : files) {
    switch (EndOf(file)) {
      case FileEnd::Converted: {
        ++converted;
        // Sizes are read from the disk now, not taken from the run, so call this while the files
        // are still in place. A missing file counts as 0 bytes.
        const qint64 from = QFileInfo(FromPath(file.job.source)).size();
        const qint64 to = QFileInfo(FromPath(file.job.destination)).size();
        const bool compressed = file.job.direction == RunDirection::Compress;
        in += from;
        out += to;
        // Sorted by role as well as by direction, so that a batch of mixed directions still gives
        // one meaningful share.
        images += compressed ? from : to;
        packed += compressed ? to : from;
        break;
      }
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
  if (converted > 0) {
    const QLocale c = QLocale::c();
    // Compressing 2000 bytes to 1500 gives 150000 / 2000 = 75 %, and decompressing 1500 to 2000
    // gives 75 % too. The division drops the fraction, and images of 0 bytes in total give 0
    // instead of dividing by zero.
    text += QString("\n\n%1 in, %2 out (%3 %).")
                .arg(c.formattedDataSize(in, 1, QLocale::DataSizeSIFormat),
                     c.formattedDataSize(out, 1, QLocale::DataSizeSIFormat))
                .arg(images > 0 ? packed * 100 / images : 0);
  }
  if (!failures.isEmpty()) text += "\n\n" + failures.join("\n");
  return text;
}

}  // namespace tarvik
