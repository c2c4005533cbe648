/*
 * Small helpers the commands share: an exit status, a failure line, a terminal test, and an image
 * size taken from the file's own length where that suffices, from an opened reader otherwise.
 */
#include "core/formats/cue_writer.h"
#include "core/formats/user_data_image.h"
#include "cli/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include "cli/console_surface.h"
#include "cli/report_text.h"
#include "core/formats/image_reader.h"
#include "core/source_kind.h"
#include "platform/file.h"

namespace tarvik::cli {

int InterruptedStatus() {
  const int signal = ConsoleSurface::InterruptSignal();
  // With no signal recorded, this falls back to 130.
  return signal > 0 ? 128 + signal : kExitInterrupted;
}

void FailureLine(const std::string& path, const std::string& words) {
  PrintLine(stderr, "tarvik-cli: " + path + ": " + words);
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::uint64_t ImageBytes(const std::string& path, bool keepsCd) {
  try {
    File file = File::OpenRead(path);
    // The dereference below relies on this check.
    if (!file.ImageSize()) return 0;
    const SourceKind kind = LookAtSource(file).kind;
    if (kind != SourceKind::Compressed && kind != SourceKind::CueSheet) return *file.ImageSize();
    ImageOpening opening = OpenImage(file);
    if (!opening.reader) return 0;
    // A CD kept a CD: its tracks as their files hold them.
    const Disc disc = opening.reader->TheDisc();
    if (disc.IsCd() && keepsCd) return disc.TrackFileBytes();
    // Otherwise the image of its one data track, where it has one.
    std::string why;
    // The reader is moved away here, so the disc had to be asked for first; `why` is dropped.
    const std::unique_ptr<ImageReader> image = UserDataOf(std::move(opening.reader), why);
    return image ? image->ImageBytes() : 0;
  } catch (const FileError&) {
    // With 0, the progress line shows dashes for speed and time left.
    return 0;
  }
}

}  // namespace tarvik::cli
