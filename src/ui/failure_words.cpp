/*
 * Builds the message for a failed run in two steps: a sentence chosen by the kind of failure, then
 * one on what became of the destination. The block number and the format's name are prepared
 * first, because several of the cases put them in. It reads only the outcome and the options and
 * changes neither, so it can be called again for the same run.
 */
#include "ui/failure_words.h"

namespace tarvik {

std::string PlainWords(const RunOutcome& outcome, const RunOptions& options) {
  // A run with another end gets an empty string, so an empty result means there is no failure to
  // tell.
  if (outcome.end != RunEnd::Failed) return {};
  const std::string block = std::to_string(outcome.failedBlock);
  // The format of the image the failure is in: "CSO", "ZSO", "CHD".
  const std::string image = outcome.FailedImage() ? std::string(outcome.FailedImage()->label) : "CSO";
  std::string words;
  switch (outcome.failure) {
    case Failure::SameFile:
      words = "The source and the destination are the same file. Choose another destination.";
      break;
    case Failure::NoSize:
      words = "The source is not a disc image file or a disc drive, so there is no image to read.";
      break;
    case Failure::NothingToCompress:
      words = "The source is smaller than one 2048-byte block: there is nothing to compress.";
      break;
    case Failure::TooLarge:
      words = "The image is larger than the readers of " + std::string(outcome.to ? outcome.to->label : "CSO") +
              " files take (" + std::to_string(outcome.to ? outcome.to->largestImage : 0) +
              " bytes at most; the largest disc is 8,547,991,552 bytes).";
      break;
    // The detail is set between a colon and a full stop here and in several cases below, so it
    // must be a phrase without its own full stop.
    case Failure::BlockSize:
      words = "The block size cannot be written: " + outcome.detail + ".";
      break;
    case Failure::NoRoom:
      words = "There is not enough room for the image: " + outcome.detail + ".";
      break;
    case Failure::IndexFull:
      words = "The " + image + " image would not fit its index at block " + block + ".";
      break;
    case Failure::SourceRead:
      words = "The source ended early at block " + block +
              ": it may have been changed or cut short while it was read.";
      break;
    case Failure::Unreadable:
      words = "The source is empty or too short to be a CSO, ZSO or CHD image or a CUE sheet.";
      break;
    case Failure::NotCso:
      // The detail takes three forms: empty, a phrase that starts with "is " and continues "The
      // source", or a description of the damage that follows a colon. The test is on the first
      // three characters, so "is" further along in a detail doesn't count.
      if (outcome.detail.empty())
        words = "The source's header is damaged, or the file is too short for it.";
      else if (outcome.detail.rfind("is ", 0) == 0)  // what the file is: "is a CD image, ..."
        words = "The source " + outcome.detail + ".";
      else
        words = "The source is damaged: " + outcome.detail + ".";
      break;
    case Failure::SourceIsIso:
      words = "The source is an ISO image, not a CSO, ZSO or CHD image or a CUE/BIN set. To make one of it, compress it (ISO -> CSO, "
              "ISO -> ZSO or ISO -> CHD).";
      break;
    case Failure::NotAnImage:
      words = "The source is not a disc image: it is neither a CSO, a ZSO, a CHD, a CUE sheet nor an ISO image.";
      break;
    case Failure::RawCdTrack:
      words = "The source is a raw CD track (2352-byte sectors, as a CUE/BIN set's .bin holds). Open its .cue "
              "sheet, which names the set's tracks.";
      break;
    case Failure::NotCd:
      words = "The source is an image of 2048-byte sectors (a DVD or an ISO), not a CD: it becomes an ISO, not a "
              "CUE/BIN set.";
      break;
    case Failure::NotOneDataTrack:
      words = "The source is a CD that cannot become an ISO, a CSO, a ZSO or a DVD CHD: " + outcome.detail +
              ". It can become a CUE/BIN set or a CHD (a CD CHD).";
      break;
    case Failure::PipeDestination:
      words = "A " + image + " image cannot be written to a pipe: its index comes first and is known only at the end. "
              "Write it to a file.";
      break;
    case Failure::NoMemory:
      words = "There is not enough memory to convert this image.";
      break;
    case Failure::DamagedBlock:
      words = "The " + image + " image is damaged at block " + block + ": it cannot be restored past that block.";
      break;
    case Failure::VerifyFailed:
      words = "The " + image + " image written does not restore correctly (block " + block +
              " first); it was not kept. Please report this.";
      break;
    case Failure::ImageChecksum:
      words = "Every block of the source restored, but the image they make does not match the SHA-1 the file "
              "holds: the file is damaged.";
      break;
    case Failure::Codec:
    // A failed run that names no cause shares the codec's words, so it still gets a sentence.
    case Failure::None:
      words = "The compression library failed at block " + block + ".";
      break;
  }
  // When partial output is kept, only a damaged block adds a sentence. A CSO damaged at block 12
  // then reads "The CSO image is damaged at block 12: it cannot be restored past that block. The
  // blocks before it were written to the destination." Without keepPartial, the closing sentence
  // follows whatever the failure was.
  if (options.keepPartial) {
    if (outcome.failure == Failure::DamagedBlock)
      words += " The blocks before it were written to the destination.";
  } else {
    words += " The destination was not written.";
  }
  return words;
}

}  // namespace tarvik
