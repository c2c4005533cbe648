#include "cso/decompress_run.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "cso/batch_pipeline.h"
#include "cso/block_codec.h"
#include "cso/cso_reader.h"
#include "cso/heap_array.h"
#include "cso/run_state.h"
#include "cso/run_text.h"
#include "cso/stop_request.h"
#include "platform/file.h"
#include "platform/tick_counter.h"

namespace tarvik {
namespace {

// About this much image per job, at least one block.
constexpr std::uint64_t kBatchBytes = 128 * 1024;
// What the batches in flight may hold at most, unless two batches need more.
constexpr std::uint64_t kInFlightBytes = 64 * 1024 * 1024;

// Blocks read from the source and restored together by one worker. The
// buffers are taken from the system untouched (a damaged header may claim
// large blocks that a short file never fills) and kept for the next batch.
struct DecompressBatch {
  std::int64_t first = 0;
  std::int64_t filled = 0;  // blocks whose bytes were read or found unreadable
  std::uint64_t packRoom = 0;
  std::uint32_t blockSize = 0;
  HeapArray<std::uint8_t> packed;    // packRoom bytes per block
  HeapArray<std::uint8_t> restored;  // one block per block
  std::vector<std::size_t> packedBytes;
  std::vector<BlockForm> forms;
  std::vector<InflatedBlock> results;
  std::int64_t failedAt = -1;  // the block whose read the file system refused
  std::exception_ptr failure;

  std::uint8_t* Packed(std::int64_t i) { return packed.get() + (i - first) * packRoom; }
  std::uint8_t* Restored(std::int64_t i) { return restored.get() + (i - first) * blockSize; }
};

// One decompression from start to end. Members are released in reverse
// order of declaration on every way out, raised errors included.
class DecompressRun {
 public:
  DecompressRun(RunSurface& surface, const std::string& source, const std::string& destination,
                const RunOptions& options)
      : surface_(surface),
        source_(source),
        destination_(destination),
        threads_(options.threads > 0 ? options.threads : AvailableCores()),
        keepPartial_(options.keepPartial),
        arenas_(threads_) {}

  RunOutcome Run() {
    startTick_ = GetTickCount();
    surface_.SetProgressBar(0);
    surface_.SetRatioBar(0);
    if (OpenFiles() && OpenImage()) {
      LogStatistics();
      if (RestoreBlocks()) CloseImage();
    }
    SourceFile.Close();
    TargetFile.Close();
    return outcome_;
  }

 private:
  void ErrorBox(Failure failure, const char* text) {
    outcome_.end = RunEnd::Failed;
    outcome_.failure = failure;
    outcome_.message = text;
    outcome_.toldInBox = true;
    surface_.ShowBox(text, BoxIcon::Error);
  }

  void FailLine(Failure failure, std::int64_t block, std::string line) {
    surface_.AddLogLine(line);
    outcome_.end = RunEnd::Failed;
    outcome_.failure = failure;
    outcome_.failedBlock = block;
    outcome_.message = std::move(line);
  }

  bool OpenFiles() {
    SourceFile = File::OpenRead(source_);
    if (SourceFile.IsSameFileAs(destination_)) {
      // Creating the destination would truncate the source.
      ErrorBox(Failure::SameFile, "Source and destination are the same file.");
      return false;
    }
    TargetFile = keepPartial_ ? File::Create(destination_) : File::CreateAside(destination_);
    return true;
  }

  bool OpenImage() {
    reader_ = std::make_unique<CsoReader>(SourceFile);
    switch (reader_->Open()) {
      case CsoOpenResult::Ok: break;
      case CsoOpenResult::ReadError: ErrorBox(Failure::Unreadable, "File read error."); return false;
      case CsoOpenResult::FormatError: ErrorBox(Failure::NotCso, "CSO file format error."); return false;
      case CsoOpenResult::NoMemory: ErrorBox(Failure::NoMemory, "Cannot allocate memory."); return false;
    }
    outcome_.imageBytes = reader_->Header().TotalBytes;
    TotalBlocks = static_cast<std::int64_t>(reader_->TotalBlocks());
    return true;
  }

  void LogStatistics() {
    const cso::CsoHeader& header = reader_->Header();
    surface_.AddLogLine(Format("Decompress %s to %s", source_.c_str(), destination_.c_str()));
    surface_.AddLogLine(
        Format("Total File Size %lld bytes", static_cast<long long>(header.TotalBytes)));
    surface_.AddLogLine(Format("Block size      %u  bytes", header.BlockSize));
    surface_.AddLogLine(Format("Total blocks    %lld  blocks", static_cast<long long>(TotalBlocks)));
    surface_.AddLogLine(Format("Index align     %d", header.IndexAlign));
  }

  // Reads the stored bytes of a batch's blocks, up to the first that cannot
  // be read; false from then on.
  bool FillBatch(DecompressBatch& batch, std::int64_t first, std::int64_t count) {
    const std::uint32_t blockSize = reader_->Header().BlockSize;
    const std::uint64_t packRoom = reader_->MaxStoredLength();
    if (!batch.packed) {
      batch.packed = Allocate<std::uint8_t>(static_cast<std::size_t>(count * packRoom));
      batch.restored = Allocate<std::uint8_t>(static_cast<std::size_t>(count) * blockSize);
      batch.packedBytes.resize(count);
      batch.forms.resize(count);
      batch.results.resize(count);
    }
    batch.first = first;
    batch.filled = 0;
    batch.packRoom = packRoom;
    batch.blockSize = blockSize;
    batch.failedAt = -1;
    batch.failure = nullptr;
    for (std::int64_t i = first; i < first + count; ++i) {
      const std::size_t k = static_cast<std::size_t>(i - first);
      ++batch.filled;
      batch.forms[k] = BlockForm::Unread;
      const BlockSpan span = reader_->Locate(static_cast<std::uint64_t>(i));
      // A damaged index can claim more than a block's room: never read that.
      if (span.length > packRoom) return false;
      std::size_t bytesIn = 0;
      try {
        SourceFile.Seek(span.position);
        bytesIn = SourceFile.Read(batch.Packed(i), static_cast<std::size_t>(span.length));
      } catch (...) {
        batch.failedAt = i;
        batch.failure = std::current_exception();
        return false;
      }
      if (bytesIn != span.length) return false;
      batch.packedBytes[k] = bytesIn;
      batch.forms[k] = FormOf(span, bytesIn);
    }
    return true;
  }

  // How a block's bytes become the block. A block flagged as stored is
  // copied. So is one exactly a block long in a file without alignment, as
  // such files have always been read; with alignment, a deflate stream plus
  // its padding can span exactly a block, so the stream is tried first.
  BlockForm FormOf(const BlockSpan& span, std::size_t bytesIn) const {
    if (span.stored) return BlockForm::AsIs;
    if (bytesIn != reader_->Header().BlockSize) return BlockForm::Deflated;
    return reader_->Header().IndexAlign > 0 ? BlockForm::DeflatedOrAsIs : BlockForm::AsIs;
  }

  // On a worker: restores the batch's blocks up to the first that fails.
  void CodeBatch(DecompressBatch& batch, unsigned worker) {
    for (std::int64_t i = batch.first; i < batch.first + batch.filled; ++i) {
      const std::size_t k = static_cast<std::size_t>(i - batch.first);
      batch.results[k] = InflateBlock(arenas_[worker], batch.forms[k], batch.Packed(i),
                                      batch.packedBytes[k], batch.blockSize, batch.Restored(i));
      if (batch.results[k].status != InflatedBlock::Status::Ok) return;
    }
  }

  // False when a block failed (its log line has been added).
  bool RestoreBlocks() {
    const std::uint64_t blockSize = reader_->Header().BlockSize;
    const std::uint64_t bytesPerBlock = reader_->MaxStoredLength() + blockSize;
    const std::int64_t perBatch = static_cast<std::int64_t>(std::max<std::uint64_t>(1, kBatchBytes / blockSize));
    const std::size_t depth = static_cast<std::size_t>(std::clamp<std::uint64_t>(
        kInFlightBytes / (perBatch * bytesPerBlock), 2, 2 * threads_ + 2));
    BatchPipeline<DecompressBatch> pipeline(
        threads_, depth, perBatch, TotalBlocks,
        [this](DecompressBatch& b, std::int64_t first, std::int64_t count) { return FillBatch(b, first, count); },
        [this](DecompressBatch& b, unsigned worker) { CodeBatch(b, worker); });

    const std::int64_t progressStep = TotalBlocks / 100;
    std::int64_t countdown = 0;  // the first report comes at block 0
    for (std::int64_t i = 0; i < TotalBlocks && !StopRequested; ++i) {
      surface_.PumpEvents();  // where a Stop click gets in
      if (--countdown <= 0) {
        countdown = progressStep;
        // With fewer than 100 blocks the step is 0: progress out of the block count.
        const std::int64_t progress =
            progressStep > 0 ? i / progressStep : i * 100 / TotalBlocks;
        surface_.SetProgressBar(progress);
        surface_.AddLogLine(Format("Decompress %lld%%", static_cast<long long>(progress)));
      }
      if (!WriteBlock(i, pipeline.BatchOf(i))) return false;
    }
    return true;
  }

  // Reports block i's failure, or writes it. False when it failed.
  bool WriteBlock(std::int64_t i, DecompressBatch& batch) {
    const auto n = static_cast<long long>(i);
    using Status = InflatedBlock::Status;
    const InflatedBlock& block = batch.results[i - batch.first];
    if (block.status == Status::InitFailed) {
      FailLine(Failure::Codec, i, Format("DeflateInit : %s", block.message.c_str()));
      return false;
    }
    if (batch.failedAt == i) std::rethrow_exception(batch.failure);
    switch (block.status) {
      case Status::ReadFailed:
        FailLine(Failure::DamagedBlock, i, Format(" block=%lld : read error", n));
        return false;
      case Status::InflateFailed:
        FailLine(Failure::DamagedBlock, i, Format(" block %lld : inflate : %s [%d]", n, block.message.c_str(), block.code));
        return false;
      case Status::SizeMismatch:
        FailLine(Failure::DamagedBlock, i, Format(" block %lld : block size error %d != %d", n, static_cast<int>(block.length),
                        static_cast<int>(batch.blockSize)));
        return false;
      default:
        break;
    }
    TargetFile.Write(batch.Restored(i), block.length);
    ++outcome_.blocksDone;
    outcome_.bytesWritten += block.length;
    if (block.status == Status::EndFailed) {
      FailLine(Failure::Codec, i, Format("inflateEnd : %s", block.message.c_str()));
      return false;
    }
    return true;
  }

  // The progress bar stays where the last report put it.
  void CloseImage() {
    if (StopRequested) {
      TargetFile.Flush();
      outcome_.end = RunEnd::Interrupted;
      surface_.ShowBox("CISO file decompression interrupted.", BoxIcon::Warning);
      return;
    }
    // Everything must be in place before the box speaks.
    TargetFile.Commit();
    outcome_.end = RunEnd::Completed;
    outcome_.seconds = ElapsedSeconds(startTick_, GetTickCount());
    surface_.ShowBox(Format("CISO file decompression completed.\r\n\r\nExecution time: %d seconds",
                            outcome_.seconds),
                     BoxIcon::Information);
  }

  RunSurface& surface_;
  const std::string& source_;
  const std::string& destination_;
  const unsigned threads_;
  const bool keepPartial_;

  RunOutcome outcome_;
  std::uint32_t startTick_ = 0;
  std::int64_t TotalBlocks = 0;
  File SourceFile;
  File TargetFile;
  std::unique_ptr<CsoReader> reader_;
  std::vector<ZlibArena> arenas_;  // inflate memory, one per worker
};

}  // namespace

RunOutcome DecompressFile(RunSurface& surface, const std::string& source,
                          const std::string& destination, const RunOptions& options) {
  RunningState running(surface);
  return DecompressRun(surface, source, destination, options).Run();
}

}  // namespace tarvik
