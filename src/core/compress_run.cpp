#include "core/compress_run.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "core/batch_pipeline.h"
#include "core/block_codec.h"
#include "core/block_restorer.h"
#include "core/disc_hasher.h"
#include "core/formats/cd_sector.h"
#include "core/formats/image_reader.h"
#include "core/formats/image_writer.h"
#include "core/formats/user_data_image.h"
#include "core/image_check.h"
#include "core/image_hashes.h"
#include "core/run_text.h"
#include "core/source_kind.h"
#include "platform/file.h"

namespace tarvik {
namespace {

constexpr std::uint32_t kBlockSize = cso::kBlockSize;
constexpr std::uint32_t kBatchBytes = 128 * 1024;  // of image per job, at least one block

// Blocks read from the source and packed together by one worker, in
// whatever codec the format writes.
struct CompressBatch {
  std::uint32_t blockBytes = kBlockSize;
  std::int64_t first = 0;
  std::int64_t count = 0;
  std::vector<std::uint8_t> raw;     // the blocks as read
  std::size_t bytesRead = 0;
  std::exception_ptr readFailure;    // a refusal while reading this batch
  std::vector<std::uint8_t> packed;  // two blocks of room per block
  std::vector<EncodedBlock> results;
  // A compressed source's block that did not restore: the first block of
  // this batch it cut short is where the run ends, with these words.
  std::string sourceDamage;
  std::string sourceDetail;  // the codec's own words for it
  std::int64_t sourceDamagedBlock = -1;

  const std::uint8_t* Raw(std::int64_t i) const { return raw.data() + (i - first) * blockBytes; }
  const std::uint8_t* Packed(std::int64_t i) const { return packed.data() + (i - first) * 2 * blockBytes; }
  std::uint8_t* Packed(std::int64_t i) { return packed.data() + (i - first) * 2 * blockBytes; }
};

// One compression from start to end. Members are released in reverse order
// of declaration on every way out, raised errors included.
class CompressRun {
 public:
  CompressRun(RunReport& report, const std::string& source, const std::string& destination,
              std::int32_t level, const RunOptions& options, const IndexLimits& limits)
      : report_(report),
        source_(source),
        destination_(destination),
        level_(level),
        threads_(WorkerCount(options)),
        keepPartial_(options.keepPartial),
        sync_(options.sync),
        verify_(options.verify),
        limits_(limits),
        format_(FormatOf(options.format)),
        cdChd_(options.cdChd && format_.kind == ContainerKind::Chd),
        zstd_(options.zstd),
        askedBlockBytes_(options.blockBytes),
        hashImage_(options.hashImage),
        stream_(options.stream) {}

  RunOutcome Run() {
    start_ = std::chrono::steady_clock::now();
    outcome_.direction = RunDirection::Compress;
    outcome_.to = &format_;
    report_.Progress(0);
    report_.Ratio(0);
    if (OpenFiles() && Allocate()) {
      // A device must take the file at its largest before a byte goes to it.
      targetFile_.EnsureRoomFor(writer_->LargestFileBytes());
      LogStatistics();
      if (image_) restorer_ = image_->Restore(threads_, BlockSource::Until::FirstFailure);
      if (!hasVolumeDescriptor_)
        report_.Log("Note: no ISO 9660 or UDF volume descriptor at sector 16; the bytes are converted as they are");
      writer_->WriteFrame();
      if (CompressBlocks()) CloseImage();
    }
    restorer_.reset();
    sourceFile_.Close();
    targetFile_.Close();
    if (writer_) outcome_.bytesWritten = writer_->WritePosition();
    return outcome_;
  }

 private:
  void Fail(Failure failure, std::string line, std::int64_t block = -1) {
    report_.Log(line);
    outcome_.Fail(failure, std::move(line), block);
  }

  // Opens the source, then creates the destination. False, after its log
  // line, when the pair cannot be converted.
  bool OpenFiles() {
    if (stream_) return OpenStream();
    sourceFile_ = File::OpenRead(source_);
    outcome_.sourceIdentity = sourceFile_.Identity();
    const auto size = sourceFile_.ImageSize();
    if (!size) {
      Fail(Failure::NoSize, "Can't get file size: the source is not a file or a disc");
      return false;
    }
    // Judged by its content, whole: a compressed source's size is its image's.
    const SourceHead head = LookAtSource(sourceFile_);
    // Compressed as they are, they would give files no reader can use.
    if (head.kind == SourceKind::RawCdTrack) {
      Fail(Failure::RawCdTrack, "The source is a raw CD track of 2352-byte sectors, not an image of 2048-byte blocks");
      return false;
    }
    const bool opened = head.kind == SourceKind::Compressed || head.kind == SourceKind::CueSheet;
    if (opened ? !OpenCompressedSource(head) : !TakeImageSize(*size)) return false;
    if (sourceFile_.IsSameFileAs(destination_)) {
      // Creating the destination would truncate the source.
      Fail(Failure::SameFile, "Source and destination are the same file");
      return false;
    }
    // Nor may it be one of a set's track files.
    if (const std::optional<FileIdentity> destination = IdentityOf(destination_))
      for (const auto& [part, identity] : outcome_.sourceParts)
        if (identity == destination) {
          Fail(Failure::SameFile, "The destination is one of the source's track files");
          return false;
        }
    // A compressed source's own blocks are not looked into here.
    hasVolumeDescriptor_ = head.hasVolumeDescriptor || image_;
    return CreateDestination();
  }

  // Creates the destination, written aside unless kept partial. False,
  // after its log line, for one that can only be written in order.
  bool CreateDestination() {
    if (destination_ == kStandardOutputName) {
      Fail(Failure::PipeDestination, "Can't write a CSO image to standard output: its index is written last");
      return false;
    }
    targetFile_ = keepPartial_ ? File::Create(destination_) : File::CreateAside(destination_);
    if (!targetFile_.CanSeek()) {
      targetFile_.Close();
      Fail(Failure::PipeDestination, "Can't write a CSO image to a pipe: its index is written last");
      return false;
    }
    return true;
  }

  // A source that is a stream (an ISO inside an archive): its first bytes
  // looked at as a file's are, then the rest read as the blocks need them.
  bool OpenStream() {
    streamHead_.resize(kSourceHeadBytes);
    streamHead_.resize(stream_->ReadFully(streamHead_.data(), streamHead_.size()));
    const SourceHead head = LookAtSourceBytes(streamHead_.data(), streamHead_.size(), stream_->Bytes());
    if (head.kind != SourceKind::DiscImage && head.kind != SourceKind::Unknown) {
      Fail(Failure::NotAnImage, "The image inside the archive is no ISO image of 2048-byte sectors");
      return false;
    }
    if (!TakeImageSize(stream_->Bytes())) return false;
    hasVolumeDescriptor_ = head.hasVolumeDescriptor;
    return CreateDestination();
  }

  // The stream's next `count` bytes: first what the look at its head took.
  std::size_t ReadStream(std::uint8_t* out, std::size_t count) {
    std::size_t got = 0;
    if (headUsed_ < streamHead_.size()) {
      got = std::min(count, streamHead_.size() - headUsed_);
      std::memcpy(out, streamHead_.data() + headUsed_, got);
      headUsed_ += got;
    }
    return got + stream_->ReadFully(out + got, count - got);
  }

  // A compressed source: its blocks are restored on the way in, and the
  // image it holds is what is compressed. False, after its log line, when its
  // header cannot be used.
  bool OpenCompressedSource(const SourceHead& head) {
    ImageOpening opening = OpenImage(sourceFile_);
    outcome_.from = &FormatOf(head.container);
    if (opening.result != ImageOpenResult::Ok) {
      Fail(Failure::NotCso, head.kind == SourceKind::CueSheet
                                ? "The source's CUE sheet cannot be read: " + opening.problem
                                : Format("The source's %s header is damaged",
                                         std::string(FormatOf(head.container).label).c_str()));
      outcome_.detail = opening.problem;
      return false;
    }
    outcome_.from = &opening.reader->Format();
    const Disc disc = opening.reader->TheDisc();
    outcome_.TakeSourceParts(disc);
    // A CHD of a CD of raw sectors or several tracks is a CD CHD of its
    // frames as they are; a track of 2048-byte sectors alone becomes a DVD
    // CHD unless a CD CHD is asked for.
    if (format_.kind == ContainerKind::Chd && disc.IsCd() && (cdChd_ || disc.KeptACdInChd())) {
      cd_ = disc;
      image_ = std::move(opening.reader);
      return TakeImageSize(image_->ImageBytes());
    }
    // Anything else is compressed as the 2048-byte sectors of its one data
    // track.
    std::string why;
    image_ = UserDataOf(std::move(opening.reader), why);
    if (!image_) {
      Fail(Failure::NotOneDataTrack, "The source is a CD that is not one data track of 2048-byte sectors: " + why);
      outcome_.detail = why;
      return false;
    }
    return TakeImageSize(image_->ImageBytes());
  }

  // The size of the image to compress, and the blocks it makes: a last
  // partial block is filled with zeros, as readers take whole blocks. False,
  // after its log line, for an image without one whole block.
  bool TakeImageSize(std::uint64_t bytes) {
    sourceBytes_ = bytes;
    outcome_.imageBytes = bytes;
    if (bytes < (cd_ ? cd::kFrameBytes : kBlockSize)) {
      Fail(Failure::NothingToCompress, "Nothing to compress: the source has no whole 2048-byte block");
      return false;
    }
    if (cdChd_ && !cd_) {
      // An image of sectors as a CD of one MODE1 track: each frame its
      // sector and zeros, the last sector filled with zeros.
      Track track;
      track.frames = (bytes + kBlockSize - 1) / kBlockSize;
      cd_ = Disc{cd::kFrameBytes, {track}};
      framesOfSectors_ = true;
    }
    if (askedBlockBytes_ != 0) {
      std::string why = WhyNotBlockBytes(format_, askedBlockBytes_);
      if (why.empty() && !cd_ && askedBlockBytes_ % kBlockSize != 0)
        why = "hunks of whole 8-frame groups are a CD's; a DVD CHD's hunks are a multiple of 2048 bytes";
      if (!why.empty()) {
        Fail(Failure::BlockSize, Format("Can't write blocks of %u bytes: %s", askedBlockBytes_, why.c_str()));
        outcome_.detail = why;
        return false;
      }
    }
    if (cd_) {
      blockBytes_ = askedBlockBytes_ != 0 ? CdHunkBytesFor(askedBlockBytes_) : kCdHunkBytes;
      const std::uint64_t frames = cd_->tracks.back().firstUnit + cd_->tracks.back().frames;
      streamBytes_ = framesOfSectors_ ? (frames + PaddingFrames(frames)) * cd::kFrameBytes : bytes;
      // A CD kept a CD: its image is its tracks as their files hold them.
      if (!framesOfSectors_) outcome_.imageBytes = cd_->TrackFileBytes();
      outcome_.zeroBytesAdded = framesOfSectors_ ? frames * kBlockSize - bytes : 0;
      totalBlocks_ = static_cast<std::int64_t>((streamBytes_ + blockBytes_ - 1) / blockBytes_);
    } else {
      // Whole sectors, the last one filled with zeros; a larger block's last
      // one is filled on with zeros the image does not hold.
      blockBytes_ = askedBlockBytes_ != 0 ? askedBlockBytes_ : kBlockSize;
      streamBytes_ = bytes;
      sectorBytes_ = cso::TotalBlocksOf(bytes, kBlockSize) * kBlockSize;
      totalBlocks_ = static_cast<std::int64_t>(cso::TotalBlocksOf(bytes, blockBytes_));
      outcome_.zeroBytesAdded = sectorBytes_ - bytes;
    }
    blocksPerBatch_ = std::max<std::int64_t>(1, kBatchBytes / blockBytes_);
    outcome_.blockBytes = blockBytes_;
    if (hashImage_)
      hasher_ = std::make_unique<DiscHasher>(cd_ && !framesOfSectors_ ? *cd_ : Disc::OfSectors(bytes));
    // A file its readers would refuse is not written at all.
    if (format_.largestImage > 0 && std::uint64_t(totalBlocks_) * blockBytes_ > format_.largestImage) {
      Fail(Failure::TooLarge, Format("The image is larger than a %s holds for its readers (%llu bytes at most)",
                                     std::string(format_.label).c_str(),
                                     static_cast<unsigned long long>(format_.largestImage)));
      return false;
    }
    return true;
  }

  // Copies the next `count` bytes of a compressed source's image into
  // `out`; false, with the batch's damage told, at a block that does not
  // restore. Its blocks are taken in order, whatever their size.
  bool ReadImage(CompressBatch& batch, std::uint8_t* out, std::size_t count) {
    while (count > 0) {
      const std::uint64_t blockSize = image_->BlockSize();
      const auto block = static_cast<std::int64_t>(imagePosition_ / blockSize);
      const auto offset = static_cast<std::size_t>(imagePosition_ % blockSize);
      RestoreBatch& restored = restorer_->BatchOf(block);
      if (restored.failedAt == block) std::rethrow_exception(restored.failure);
      const InflatedBlock& result = restored.results[restored.Slot(block)];
      if (result.status != InflatedBlock::Status::Ok) {
        batch.sourceDamage = RestoreFailureLine(restored, block, "source block");
        batch.sourceDetail = DamageWords(restored, block);
        batch.sourceDamagedBlock = block;
        return false;
      }
      const std::size_t take = std::min(count, result.length - offset);
      std::memcpy(out, restored.Restored(block) + offset, take);
      out += take;
      count -= take;
      imagePosition_ += take;
    }
    return true;
  }

  bool Allocate() {
    try {
      ImageShape shape;
      shape.totalBlocks = static_cast<std::uint64_t>(totalBlocks_);
      shape.blockBytes = blockBytes_;
      shape.cd = cd_;
      shape.imageBytes = cd_ ? streamBytes_ : sectorBytes_;
      shape.zstd = zstd_;
      writer_ = MakeImageWriter(format_, targetFile_, shape, level_, limits_);
      spare_.assign(threads_, std::vector<std::uint8_t>(2 * blockBytes_));
      for (unsigned k = 0; k < threads_; ++k) encoders_.push_back(writer_->Encoder(level_));
    } catch (const std::bad_alloc&) {
      Fail(Failure::NoMemory, "Can't allocate memory");
      return false;
    }
    return true;
  }

  void LogStatistics() {
    report_.Log(Format("Compress %s to %s", source_.c_str(), destination_.c_str()));
    report_.Log(Format("Total File Size %lld bytes", static_cast<long long>(sourceBytes_)));
    report_.Log(Format("block size      %u  bytes", blockBytes_));
    report_.Log(writer_->LayoutLine());
    report_.Log(Format("compress level  %d", level_));
  }

  // Reads the blocks of a batch, the last partial block filled with zeros;
  // false once the source has failed.
  bool FillBatch(CompressBatch& batch, std::int64_t first, std::int64_t count) {
    batch.blockBytes = blockBytes_;
    batch.first = first;
    batch.count = count;
    batch.readFailure = nullptr;
    batch.raw.resize(std::size_t(blocksPerBatch_) * blockBytes_);
    batch.packed.resize(std::size_t(blocksPerBatch_) * 2 * blockBytes_);
    batch.results.resize(blocksPerBatch_);
    const std::uint64_t at = std::uint64_t(first) * blockBytes_;
    const std::size_t whole = static_cast<std::size_t>(count) * blockBytes_;
    // The bytes of the stream the batch holds, and where they are read from:
    // the image itself, or the sectors its frames are made of.
    std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(whole, streamBytes_ - at));
    std::size_t sectors = 0;
    if (framesOfSectors_) {
      const std::uint64_t frames = cd_->tracks[0].frames;
      const std::uint64_t firstFrame = at / cd::kFrameBytes;
      sectors = static_cast<std::size_t>(firstFrame < frames ? std::min<std::uint64_t>(whole / cd::kFrameBytes, frames - firstFrame) : 0);
      wanted = static_cast<std::size_t>(std::min<std::uint64_t>(sectors * kBlockSize, sourceBytes_ - std::min(sourceBytes_, firstFrame * kBlockSize)));
    }
    batch.sourceDamage.clear();
    batch.sourceDetail.clear();
    batch.sourceDamagedBlock = -1;
    try {
      if (image_)
        batch.bytesRead = ReadImage(batch, batch.raw.data(), wanted) ? wanted : 0;
      else
        batch.bytesRead = stream_ ? ReadStream(batch.raw.data(), wanted) : sourceFile_.Read(batch.raw.data(), wanted);
    } catch (...) {
      batch.bytesRead = 0;
      batch.readFailure = std::current_exception();
      return false;
    }
    if (batch.bytesRead != wanted) return false;
    std::fill(batch.raw.begin() + static_cast<std::ptrdiff_t>(wanted),
              batch.raw.begin() + static_cast<std::ptrdiff_t>(whole), 0);
    if (framesOfSectors_) SpreadSectors(batch.raw.data(), sectors, whole);
    batch.bytesRead = whole;
    return true;
  }

  // Turns `sectors` 2048-byte sectors at the start of `data` into frames in
  // place, each its sector and zeros, the rest up to `bytes` zeros. From the
  // last: each frame lies at or past its sector.
  static void SpreadSectors(std::uint8_t* data, std::size_t sectors, std::size_t bytes) {
    for (std::size_t f = sectors; f-- > 0;) {
      std::memmove(data + f * cd::kFrameBytes, data + f * kBlockSize, kBlockSize);
      std::memset(data + f * cd::kFrameBytes + kBlockSize, 0, cd::kFrameBytes - kBlockSize);
    }
    std::memset(data + sectors * cd::kFrameBytes, 0, bytes - sectors * cd::kFrameBytes);
  }

  // On a worker: encodes the batch's blocks up to the first that fails.
  void CodeBatch(CompressBatch& batch, unsigned worker) {
    for (std::int64_t i = batch.first; i < batch.first + batch.count; ++i) {
      const std::size_t offset = static_cast<std::size_t>(i - batch.first) * blockBytes_;
      const std::size_t bytesIn = std::min<std::size_t>(
          blockBytes_, batch.bytesRead > offset ? batch.bytesRead - offset : 0);
      EncodedBlock& result = batch.results[i - batch.first];
      result = encoders_[worker]->Encode(std::uint64_t(i), batch.Raw(i), bytesIn, batch.Packed(i), spare_[worker].data());
      if (result.status != EncodedBlock::Status::Ok) return;
    }
  }

  // False when a block failed (its log line has been added).
  bool CompressBlocks() {
    const std::size_t depth = 2 * threads_ + 2;
    BatchPipeline<CompressBatch> pipeline(
        threads_, depth, blocksPerBatch_, totalBlocks_,
        [this](CompressBatch& b, std::int64_t first, std::int64_t count) { return FillBatch(b, first, count); },
        [this](CompressBatch& b, unsigned worker) { CodeBatch(b, worker); });

    const std::int64_t progressStep = totalBlocks_ / 100;
    std::int64_t countdown = progressStep;
    for (std::int64_t i = 0; i < totalBlocks_ && !report_.stop.Requested(); ++i) {
      report_.AtBlock(i);
      if (--countdown <= 0) {
        countdown = progressStep;
        ReportProgress(i, progressStep);
      }
      const CompressBatch& batch = pipeline.BatchOf(i);
      if (batch.readFailure) std::rethrow_exception(batch.readFailure);
      if (!WriteBlock(i, batch)) return false;
    }
    return true;
  }

  // Figures before block i is read. With fewer than 100 blocks the step is 0
  // and the progress is worked out from the block count instead; before the
  // first block no bytes have been read and the ratios show 0.
  void ReportProgress(std::int64_t i, std::int64_t progressStep) {
    const std::uint64_t writePosition = writer_->WritePosition();
    const std::int64_t progress = progressStep > 0
                                      ? i / progressStep
                                      : i * 100 / totalBlocks_;
    const std::int64_t bytesRead = i * std::int64_t{blockBytes_};
    const auto perMille = static_cast<std::int64_t>(
        bytesRead > 0 ? writePosition * 1000 / static_cast<std::uint64_t>(bytesRead) : 0);
    const auto percent = static_cast<std::int64_t>(
        bytesRead > 0 ? writePosition * 100 / static_cast<std::uint64_t>(bytesRead) : 0);
    report_.Progress(progress);
    report_.Ratio(perMille);
    report_.Log(Format("compress %3lld%% avarage rate %3lld%%",
                               static_cast<long long>(progress), static_cast<long long>(percent)));
  }

  // Reports block i's failure, or writes it. False when it failed.
  bool WriteBlock(std::int64_t i, const CompressBatch& batch) {
    using Status = EncodedBlock::Status;
    const EncodedBlock& block = batch.results[i - batch.first];
    switch (block.status) {
      case Status::InitFailed:
        // The "\n" is part of the text, backslash and letter n.
        Fail(Failure::Codec, Format("deflateInit : %s\\n", block.message.c_str()), i);
        return false;
      case Status::ShortInput:
        if (!batch.sourceDamage.empty()) {
          Fail(Failure::DamagedBlock, batch.sourceDamage, batch.sourceDamagedBlock);
          outcome_.detail = batch.sourceDetail;
          return false;
        }
        Fail(Failure::SourceRead, Format(" block=%lld : read error", static_cast<long long>(i)), i);
        return false;
      case Status::EncodeFailed:
        Fail(Failure::Codec,
             Format(" block %lld : %s : %s[%d]", static_cast<long long>(i),
                    format_.cso && format_.cso->plainEncoding == BlockEncoding::Lz4 ? "LZ4" : "deflate", block.message.c_str(),
                    block.code),
             i);
        return false;
      case Status::Ok:
        break;
    }
    if (!writer_->Fits(block)) {
      // Beyond this, positions no longer fit beside the flag.
      Fail(Failure::IndexFull,
           Format(" block %lld : position no longer fits the index at this alignment", static_cast<long long>(i)),
           i);
      return false;
    }
    writer_->AppendBlock(static_cast<std::uint64_t>(i), batch.Raw(i), batch.Packed(i), block);
    if (hasher_) Hash(i, batch.Raw(i));
    ++outcome_.blocksDone;
    return true;
  }

  // Block i's part of the image as it came in: the source's own bytes, a
  // last block's zeros left out.
  void Hash(std::int64_t i, const std::uint8_t* data) {
    const std::uint64_t at = std::uint64_t(i) * blockBytes_;
    if (!framesOfSectors_) {
      hasher_->Add(data, static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes_, streamBytes_ - at)));
      return;
    }
    for (std::uint64_t f = at / cd::kFrameBytes; f < (at + blockBytes_) / cd::kFrameBytes; ++f) {
      if (f * kBlockSize >= sourceBytes_) return;
      hasher_->Add(data + (f * cd::kFrameBytes - at),
                   static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, sourceBytes_ - f * kBlockSize)));
    }
  }

  // Restores every block of the file just written, before it is put in place.
  bool VerifyWritten() {
    const VerifyReport report = VerifyFile(targetFile_.ReadablePath(), {threads_});
    if (report.Sound()) return true;
    Fail(Failure::VerifyFailed,
         Format("verify : %llu damaged blocks, the first at block %lld",
                static_cast<unsigned long long>(report.damagedBlocks), static_cast<long long>(report.firstDamaged)),
         report.firstDamaged);
    return false;
  }

  void CloseImage() {
    if (report_.stop.Requested()) {
      // The index in the file stays all zeros.
      targetFile_.Flush();
      outcome_.end = RunEnd::Interrupted;
      return;
    }
    if (image_ && image_->CheckWhole() == WholeImageCheck::Differs) {
      Fail(Failure::ImageChecksum, "The source's restored image does not match the SHA-1 it holds");
      return;
    }
    writer_->Finish();
    targetFile_.Flush();
    if (verify_ && !VerifyWritten()) return;
    // Everything must be in place before the run says it completed; the
    // destination takes the source's date and permissions, as with gzip.
    if (!stream_) targetFile_.TakeAttributesFrom(sourceFile_);
    targetFile_.Commit(sync_ ? File::Durability::Synced : File::Durability::WhenReplacing);

    // The final ratio is the one the closing words give: the file written
    // against the image (for a CD, its track files' bytes).
    const std::uint64_t writePosition = writer_->WritePosition();
    const std::uint64_t bytesIn = outcome_.imageBytes > 0 ? outcome_.imageBytes : std::uint64_t(totalBlocks_) * blockBytes_;
    report_.Progress(100);
    report_.Ratio(
        static_cast<std::int64_t>(bytesIn > 0 ? writePosition * 1000 / bytesIn : 0));
    outcome_.Complete(SecondsSince(start_), hasher_ ? std::optional(hasher_->Finish()) : std::nullopt);
    if (hasher_) outcome_.trackDigests = hasher_->Tracks();
  }

  RunReport& report_;
  const std::string& source_;
  const std::string& destination_;
  const std::int32_t level_;
  const unsigned threads_;
  const bool keepPartial_;
  const bool sync_;
  const bool verify_;
  const IndexLimits limits_;

  RunOutcome outcome_;
  std::chrono::steady_clock::time_point start_;
  std::uint64_t sourceBytes_ = 0;
  bool hasVolumeDescriptor_ = false;
  std::int64_t totalBlocks_ = 0;
  File sourceFile_;
  File targetFile_;
  const ContainerFormat& format_;
  const bool cdChd_;
  const bool zstd_;
  const std::uint32_t askedBlockBytes_;
  const bool hashImage_;
  const std::shared_ptr<SourceStream> stream_;
  std::vector<std::uint8_t> streamHead_;  // the stream's first bytes, read for a look
  std::size_t headUsed_ = 0;              // of them, how many the blocks took
  // What is written: blocks of this size, the stream's bytes. A CD kept as
  // its frames (a CD CHD) has its tracks here; `framesOfSectors_` when they
  // are made from an image of 2048-byte sectors.
  std::uint32_t blockBytes_ = kBlockSize;
  std::int64_t blocksPerBatch_ = 1;
  std::uint64_t streamBytes_ = 0;
  std::uint64_t sectorBytes_ = 0;  // an image of sectors: its bytes, whole sectors
  std::optional<Disc> cd_;
  bool framesOfSectors_ = false;
  std::unique_ptr<DiscHasher> hasher_;  // the source image's checksums, when asked for
  std::vector<std::vector<std::uint8_t>> spare_;  // a second output per worker (CSO v2)
  std::unique_ptr<ImageWriter> writer_;
  std::vector<std::unique_ptr<BlockEncoder>> encoders_;  // one per worker
  // A compressed source: read through its reader, restored by its own workers.
  std::unique_ptr<ImageReader> image_;
  std::unique_ptr<BlockSource> restorer_;
  std::uint64_t imagePosition_ = 0;  // the next byte of its image to take
};

}  // namespace

RunOutcome CompressFile(RunReport& report, const std::string& source,
                        const std::string& destination, std::int32_t level,
                        const RunOptions& options, const IndexLimits& limits) {
  return CompressRun(report, source, destination, level, options, limits).Run();
}

}  // namespace tarvik
