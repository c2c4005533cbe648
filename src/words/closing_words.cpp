#include "words/closing_words.h"

#include <string>

namespace tarvik {

namespace {

// The run as its closing words name it: "ISO file compression" for an ISO
// image into the default format, as always; the source's and the
// destination's formats otherwise ("ISO file compression to ZSO", "CSO file
// compression to ZSO"); "CISO file decompression".
std::string RunName(const RunOutcome& outcome) {
  if (outcome.direction == RunDirection::Decompress) return std::string(outcome.from->runName) + " file decompression";
  if (!outcome.from && outcome.to == &DefaultFormat()) return "ISO file compression";
  return std::string(outcome.from ? outcome.from->label : "ISO") + " file compression to " + std::string(outcome.to->label);
}

// Why a compressed image could not be opened for decompression, said before
// any block.
std::string RefusalWords(const RunOutcome& outcome) {
  switch (outcome.failure) {
    case Failure::SameFile: return "Source and destination are the same file.";
    case Failure::Unreadable: return "File read error.";
    case Failure::NoSize: return "Can't get file size: the source is not a file or a disc.";
    case Failure::NotCso: return std::string(outcome.from->label) + " file format error.";
    case Failure::SourceIsIso: return "The source is an ISO image, not a CSO, ZSO or CHD image or a CUE/BIN set.";
    case Failure::NotAnImage: return "The source is not a CSO, ZSO or CHD image or a CUE/BIN set, nor a disc image.";
    case Failure::RawCdTrack: return "The source is a raw CD track: open its .cue sheet, which names the set's tracks.";
    case Failure::NotCd: return "The source is an image of 2048-byte sectors, not a CD: it becomes an ISO, not a CUE/BIN set.";
    case Failure::NotOneDataTrack: return "The source is a CD that cannot become an ISO: " + outcome.detail + ".";
    default: return {};
  }
}

}  // namespace

std::string ClosingWords(const RunOutcome& outcome) {
  switch (outcome.end) {
    case RunEnd::Failed:
      return outcome.direction == RunDirection::Decompress ? RefusalWords(outcome) : std::string();
    case RunEnd::Interrupted: return RunName(outcome) + " interrupted.";
    case RunEnd::Completed: break;
  }
  std::string words = RunName(outcome) + " completed.\n\n";
  if (outcome.direction == RunDirection::Compress) {
    const std::uint64_t percent = outcome.imageBytes > 0 ? outcome.bytesWritten * 100 / outcome.imageBytes : 0;
    words += "Total size: " + std::to_string(outcome.bytesWritten / 1024) + " kB\nCompression ratio: " +
             std::to_string(percent) + "%\n";
  }
  words += "Execution time: " + std::to_string(outcome.seconds) + " seconds";
  // A source that did not end on a whole block.
  if (outcome.zeroBytesAdded > 0)
    words += "\n\n" + std::to_string(outcome.zeroBytesAdded) + " zero bytes were added to fill the last 2048-byte block.";
  return words;
}

}  // namespace tarvik
