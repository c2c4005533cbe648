#include "core/decompress_run.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "core/block_restorer.h"
#include "core/formats/image_reader.h"
#include "core/formats/cd_sector.h"
#include "core/formats/cue_writer.h"
#include "core/formats/user_data_image.h"
#include "core/disc_hasher.h"
#include "core/image_hashes.h"
#include "core/run_text.h"
#include "core/source_kind.h"
#include "platform/file.h"

namespace tarvik {
namespace {

// One decompression from start to end. Members are released in reverse
// order of declaration on every way out, raised errors included.
class DecompressRun {
 public:
  DecompressRun(RunReport& report, const std::string& source, const std::string& destination,
                const RunOptions& options)
      : report_(report),
        source_(source),
        destination_(destination),
        threads_(WorkerCount(options)),
        keepPartial_(options.keepPartial),
        sync_(options.sync),
        toCue_(IsCueSetName(destination)),
        hashImage_(options.hashImage) {}

  RunOutcome Run() {
    start_ = std::chrono::steady_clock::now();
    outcome_.direction = RunDirection::Decompress;
    report_.Progress(0);
    report_.Ratio(0);
    if (OpenFiles()) {
      LogStatistics();
      if (RestoreBlocks()) CloseImage();
    }
    image_.reset();
    sourceFile_.Close();
    if (cue_) cue_->Close();
    targetFile_.Close();
    return outcome_;
  }

 private:
  std::vector<std::string> DestinationNames() const {
    return toCue_ ? CueSetNames(disc_, destination_) : std::vector<std::string>{destination_};
  }

  // A source that cannot be restored, refused before the log begins.
  void Refuse(Failure failure) { outcome_.Fail(failure, {}); }

  void FailLine(Failure failure, std::int64_t block, std::string line) {
    report_.Log(line);
    outcome_.Fail(failure, std::move(line), block);
  }

  // Opens the source and reads its header and index, then creates the
  // destination: nothing is created or emptied for a source that cannot be
  // restored. False, with the failure in the outcome, when the pair cannot be converted.
  bool OpenFiles() {
    sourceFile_ = File::OpenRead(source_);
    outcome_.sourceIdentity = sourceFile_.Identity();
    if (!OpenImage()) return false;
    // Creating a destination would truncate the source (a set's sheet or
    // one of its track files).
    for (const std::string& name : DestinationNames()) {
      if (sourceFile_.IsSameFileAs(name)) {
        Refuse(Failure::SameFile);
        return false;
      }
      for (const Track& track : disc_.tracks)
        if (!track.file.empty() && IdentityOf(track.file) && IdentityOf(track.file) == IdentityOf(name)) {
          Refuse(Failure::SameFile);
          return false;
        }
    }
    const std::uint64_t outBytes = toCue_ ? disc_.TrackFileBytes() : image_->ImageBytes();
    // An image the destination's disk cannot hold is refused before
    // anything is made there.
    if (destination_ != kStandardOutputName) {
      const std::optional<std::uint64_t> room = FreeBytesFor(destination_);
      if (room && *room < outBytes) {
        outcome_.detail = Format("the disk of %s has %llu bytes free, fewer than the %llu of the image",
                                 destination_.c_str(), static_cast<unsigned long long>(*room),
                                 static_cast<unsigned long long>(outBytes));
        Refuse(Failure::NoRoom);
        return false;
      }
    }
    if (hashImage_) hasher_ = std::make_unique<DiscHasher>(toCue_ ? disc_ : Disc::OfSectors(image_->ImageBytes()));
    if (toCue_) {
      cue_ = std::make_unique<CueBinWriter>(disc_, destination_, keepPartial_);
      return true;
    }
    if (destination_ == kStandardOutputName)
      targetFile_ = File::StandardOutput();
    else
      targetFile_ = keepPartial_ ? File::Create(destination_) : File::CreateAside(destination_);
    // A device too small for the image is refused before a byte goes to it.
    targetFile_.EnsureRoomFor(image_->ImageBytes());
    return true;
  }

  bool OpenImage() {
    ImageOpening opening = tarvik::OpenImage(sourceFile_);
    if (opening.result != ImageOpenResult::Ok) {
      // Refused as info and verify refuse it: no size (a pipe, a terminal),
      // too short, a damaged header, an ISO image, or no image at all.
      const Failure refusal = RefusalOf(sourceFile_, opening.result);
      if (refusal == Failure::NotCso) {
        // Named by the family its magic starts ("CSO", "ZSO"), whatever the version.
        outcome_.from = opening.format;
        outcome_.detail = opening.problem;
      }
      Refuse(refusal);
      return false;
    }
    outcome_.from = &opening.reader->Format();
    disc_ = opening.reader->TheDisc();
    outcome_.TakeSourceParts(disc_);
    if (toCue_) {
      // A CUE/BIN set keeps a CD's every track as it is.
      if (!disc_.IsCd()) {
        Refuse(Failure::NotCd);
        return false;
      }
      image_ = std::move(opening.reader);
      outcome_.imageBytes = image_->ImageBytes();
      totalBlocks_ = static_cast<std::int64_t>(image_->TotalBlocks());
      return true;
    }
    // A CD becomes an ISO of its one data track's sectors.
    std::string why;
    image_ = UserDataOf(std::move(opening.reader), why);
    if (!image_) {
      outcome_.detail = why;
      Refuse(Failure::NotOneDataTrack);
      return false;
    }
    outcome_.imageBytes = image_->ImageBytes();
    totalBlocks_ = static_cast<std::int64_t>(image_->TotalBlocks());
    return true;
  }

  void LogStatistics() {
    report_.Log(Format("Decompress %s to %s", source_.c_str(), destination_.c_str()));
    report_.Log(
        Format("Total File Size %lld bytes", static_cast<long long>(image_->ImageBytes())));
    report_.Log(Format("Block size      %u  bytes", image_->BlockSize()));
    report_.Log(Format("Total blocks    %lld  blocks", static_cast<long long>(totalBlocks_)));
    report_.Log(image_->LayoutLine());
  }

  // False when a block failed (its log line has been added).
  bool RestoreBlocks() {
    const std::unique_ptr<BlockSource> restorer = image_->Restore(threads_, BlockSource::Until::FirstFailure);
    const std::int64_t progressStep = totalBlocks_ / 100;
    std::int64_t countdown = 0;  // the first report comes at block 0
    for (std::int64_t i = 0; i < totalBlocks_ && !report_.stop.Requested(); ++i) {
      report_.AtBlock(i);
      if (--countdown <= 0) {
        countdown = progressStep;
        // With fewer than 100 blocks the step is 0: progress out of the block
        // count. A CD restored to its set counts what it has written of it,
        // and ends at 100.
        const std::int64_t progress =
            progressStep > 0 && !cue_ ? i / progressStep : i * 100 / totalBlocks_;
        report_.Progress(progress);
        report_.Log(Format("Decompress %lld%%", static_cast<long long>(progress)));
      }
      if (!WriteBlock(i, restorer->BatchOf(i))) {
        WritePending();  // the blocks before it, for --keep-partial
        return false;
      }
    }
    WritePending();
    return report_.stop.Requested() || WholeImageMatches();
  }

  // A file that holds the image's checksum: every block restored must
  // match it, or nothing is put in place.
  bool WholeImageMatches() {
    if (image_->CheckWhole() != WholeImageCheck::Differs) return true;
    FailLine(Failure::ImageChecksum, -1, "The restored image does not match the SHA-1 the file holds");
    return false;
  }

  // Restored blocks are written a batch at a time, straight from where the
  // workers put them.
  void WritePending() {
    if (pendingBytes_ > 0) targetFile_.WriteDirect(pending_, pendingBytes_);
    pending_ = nullptr;
    pendingBytes_ = 0;
  }

  // Reports block i's failure, or writes it. False when it failed.
  bool WriteBlock(std::int64_t i, RestoreBatch& batch) {
    using Status = InflatedBlock::Status;
    const InflatedBlock& block = batch.results[i - batch.first];
    if (block.status == Status::InitFailed) {
      FailLine(Failure::Codec, i, Format("DeflateInit : %s", block.message.c_str()));
      return false;
    }
    if (batch.failedAt == i) {
      WritePending();
      std::rethrow_exception(batch.failure);
    }
    switch (block.status) {
      case Status::ReadFailed:
      case Status::InflateFailed:
      case Status::SizeMismatch:
        FailLine(Failure::DamagedBlock, i, RestoreFailureLine(batch, i));
        outcome_.detail = DamageWords(batch, i);
        return false;
      default:
        break;
    }
    if (hasher_) hasher_->Add(batch.Restored(i), block.length);
    ++outcome_.blocksDone;
    if (cue_) {
      const std::uint64_t frames = image_->BlockSize() / cd::kFrameBytes;
      cue_->Add(batch.Restored(i), std::uint64_t(i) * frames, block.length / cd::kFrameBytes);
      outcome_.bytesWritten = cue_->BytesWritten();
      return true;
    }
    if (pending_ && pending_ + pendingBytes_ != batch.Restored(i)) WritePending();
    if (!pending_) pending_ = batch.Restored(i);
    pendingBytes_ += block.length;
    // The batch is handed back once a later block is asked for: written first.
    if (i + 1 == batch.first + batch.filled) WritePending();
    outcome_.bytesWritten += block.length;
    return true;
  }

  // The progress bar stays where the last report put it.
  void CloseImage() {
    // What was restored is written out, whether the run stops here or completes.
    if (cue_) cue_->Flush();
    else targetFile_.Flush();
    if (report_.stop.Requested()) {
      outcome_.end = RunEnd::Interrupted;
      return;
    }
    // Everything must be in place before the run says it completed; the
    // destination takes the source's date and permissions, as with gzip.
    const File::Durability durability = sync_ ? File::Durability::Synced : File::Durability::WhenReplacing;
    if (cue_) {
      cue_->Finish(sourceFile_, durability);
      outcome_.bytesWritten = cue_->BytesWritten();
      report_.Progress(100);
    } else {
      if (destination_ != kStandardOutputName) targetFile_.TakeAttributesFrom(sourceFile_);
      targetFile_.Commit(durability);
    }
    outcome_.Complete(SecondsSince(start_), hasher_ ? std::optional(hasher_->Finish()) : std::nullopt);
    if (hasher_) outcome_.trackDigests = hasher_->Tracks();
  }

  RunReport& report_;
  const std::string& source_;
  const std::string& destination_;
  const unsigned threads_;
  const bool keepPartial_;
  const bool sync_;
  const bool toCue_;  // the destination is a CUE/BIN set
  const bool hashImage_;
  std::unique_ptr<DiscHasher> hasher_;  // the image's checksums (a CD's as its track files hold it), when asked for

  RunOutcome outcome_;
  std::chrono::steady_clock::time_point start_;
  std::int64_t totalBlocks_ = 0;
  File sourceFile_;
  File targetFile_;
  std::unique_ptr<ImageReader> image_;
  Disc disc_;
  std::unique_ptr<CueBinWriter> cue_;  // a CUE/BIN set's files, in place of targetFile_
  const std::uint8_t* pending_ = nullptr;  // restored blocks not yet written
  std::size_t pendingBytes_ = 0;
};

}  // namespace

RunOutcome DecompressFile(RunReport& report, const std::string& source,
                          const std::string& destination, const RunOptions& options) {
  return DecompressRun(report, source, destination, options).Run();
}

}  // namespace tarvik
