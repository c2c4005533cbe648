#include "cso/compress_run.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "cso/index_io.h"
#include "cso/run_state.h"
#include "cso/run_text.h"
#include "cso/zlib_stream.h"
#include "ui/platform_ops/file.h"
#include "ui/platform_ops/tick_counter.h"

namespace tarvik {
namespace {

constexpr std::uint32_t kBlockSize = cso::kBlockSize;
constexpr std::size_t kPackSize = 2 * kBlockSize;

// One compression from start to end. Members are released in reverse order
// of declaration on every way out, raised errors included.
class CompressRun {
 public:
  CompressRun(RunSurface& surface, const std::string& source, const std::string& destination,
              std::int32_t level, std::uint64_t positionLimit)
      : surface_(surface),
        source_(source),
        destination_(destination),
        level_(level),
        positionLimit_(positionLimit) {}

  void Run() {
    startTick_ = GetTickCount();
    surface_.SetProgressBar(0);
    surface_.SetRatioBar(0);
    if (OpenFiles() && Allocate()) {
      LogStatistics();
      WriteFrame();
      if (CompressBlocks()) CloseImage();
    }
    SourceFile.Close();
    TargetFile.Close();
  }

 private:
  // Opens the source, then creates the destination. False, after its log
  // line, when the pair cannot be converted.
  bool OpenFiles() {
    SourceFile = File::OpenRead(source_);
    if (SourceFile.IsSameFileAs(destination_)) {
      // Creating the destination would truncate the source.
      surface_.AddLogLine("Source and destination are the same file");
      return false;
    }
    TargetFile = File::Create(destination_);
    const auto size = SourceFile.Size32();
    if (!size) {
      surface_.AddLogLine("Can't get file size");
      return false;
    }
    header_ = cso::MakeCompressionHeader(static_cast<std::uint64_t>(*size));
    TotalBlocks = cso::TotalBlocksOf(header_.TotalBytes, kBlockSize);
    return true;
  }

  bool Allocate() {
    try {
      IndexTable.assign(static_cast<std::size_t>(TotalBlocks) + 1, 0);
      BlockBuffer.resize(kBlockSize);
      PackBuffer.resize(kPackSize);
    } catch (const std::bad_alloc&) {
      surface_.AddLogLine("Can't allocate memory");
      return false;
    }
    return true;
  }

  void LogStatistics() {
    surface_.AddLogLine(Format("Compress %s to %s", source_.c_str(), destination_.c_str()));
    surface_.AddLogLine(Format("Total File Size %lld bytes",
                               static_cast<long long>(header_.TotalBytes)));
    surface_.AddLogLine(Format("block size      %u  bytes", kBlockSize));
    surface_.AddLogLine(Format("index align     %d", 1 << header_.IndexAlign));
    surface_.AddLogLine(Format("compress level  %d", level_));
  }

  // The header and an all-zero index; the real index is written over it
  // once every block is in.
  void WriteFrame() {
    const cso::HeaderBytes bytes = cso::EncodeHeader(header_);
    TargetFile.Write(bytes.data(), bytes.size());
    WriteIndex(TargetFile, IndexTable);
    writePosition_ = cso::kHeaderSize + cso::kIndexEntrySize * IndexTable.size();
  }

  // False when a block failed (its log line has been added).
  bool CompressBlocks() {
    const std::int32_t progressStep = TotalBlocks / 100;
    std::int32_t countdown = progressStep;
    for (std::int32_t i = 0; i < TotalBlocks && !StopRequested; ++i) {
      surface_.PumpEvents();  // where a Stop click gets in
      if (--countdown <= 0) {
        countdown = progressStep;
        ReportProgress(i, progressStep);
      }
      if (!CompressBlock(i)) return false;
    }
    return true;
  }

  // Figures before block i is read. With fewer than 100 blocks the step is 0
  // and the progress is worked out from the block count instead; before the
  // first block no bytes have been read and the ratios show 0.
  void ReportProgress(std::int32_t i, std::int32_t progressStep) {
    const std::int64_t progress = progressStep > 0
                                      ? i / progressStep
                                      : std::int64_t{i} * 100 / TotalBlocks;
    const std::int64_t bytesRead = std::int64_t{i} * kBlockSize;
    const auto perMille = static_cast<std::int64_t>(
        bytesRead > 0 ? writePosition_ * 1000 / static_cast<std::uint64_t>(bytesRead) : 0);
    const auto percent = static_cast<std::int64_t>(
        bytesRead > 0 ? writePosition_ * 100 / static_cast<std::uint64_t>(bytesRead) : 0);
    surface_.SetProgressBar(progress);
    surface_.SetRatioBar(perMille);
    surface_.AddLogLine(Format("compress %3lld%% avarage rate %3lld%%",
                               static_cast<long long>(progress), static_cast<long long>(percent)));
  }

  bool CompressBlock(std::int32_t i) {
    DeflateStream ZStream(arena_);
    if (ZStream.Init(level_) != Z_OK) {
      // The "\n" is part of the text, backslash and letter n.
      surface_.AddLogLine(Format("deflateInit : %s\\n", TextOrEmpty(ZStream.Message())));
      return false;
    }
    IndexTable[i] = static_cast<std::uint32_t>(writePosition_);

    const std::size_t bytesIn = SourceFile.Read(BlockBuffer.data(), kBlockSize);
    z_stream& z = ZStream.Stream();
    z.next_in = BlockBuffer.data();
    z.avail_in = static_cast<uInt>(bytesIn);
    z.next_out = PackBuffer.data();
    z.avail_out = static_cast<uInt>(kPackSize);
    if (bytesIn < kBlockSize) {
      surface_.AddLogLine(Format(" block=%d : read error", i));
      return false;
    }

    const int result = deflate(&z, Z_FINISH);
    if (result != Z_STREAM_END) {
      surface_.AddLogLine(
          Format(" block %d : deflate : %s[%d]", i, TextOrEmpty(ZStream.Message()), result));
      return false;
    }
    std::size_t length = kPackSize - z.avail_out;
    if (length >= kBlockSize) {  // deflate did not help: store the block
      length = kBlockSize;
      std::memcpy(PackBuffer.data(), BlockBuffer.data(), kBlockSize);
      IndexTable[i] |= cso::kStoredFlag;
    }

    if (writePosition_ + length >= positionLimit_) {
      // Beyond this, positions no longer fit beside the stored flag.
      surface_.AddLogLine(Format(" block %d : CSO file would reach 2 GiB", i));
      return false;
    }
    if (TargetFile.Write(PackBuffer.data(), length) < length) {
      surface_.AddLogLine(Format(" block %d : Write error", i));
      return false;
    }
    writePosition_ += length;

    if (ZStream.End() != Z_OK) {
      surface_.AddLogLine(Format(" deflateEnd : %s", TextOrEmpty(ZStream.Message())));
      return false;
    }
    return true;
  }

  void CloseImage() {
    if (StopRequested) {
      // The index in the file stays all zeros.
      TargetFile.Flush();
      surface_.ShowBox("ISO file compression interrupted.", BoxIcon::Warning);
      return;
    }
    IndexTable[TotalBlocks] = static_cast<std::uint32_t>(writePosition_);
    TargetFile.Seek(static_cast<std::int32_t>(cso::kHeaderSize));
    WriteIndex(TargetFile, IndexTable);
    // Everything must be on its way to the disk before the box says so.
    TargetFile.Flush();

    const std::uint64_t bytesIn = std::uint64_t(TotalBlocks) * kBlockSize;
    surface_.SetProgressBar(100);
    surface_.SetRatioBar(
        static_cast<std::int64_t>(bytesIn > 0 ? writePosition_ * 1000 / bytesIn : 0));
    const std::uint64_t ratio =
        header_.TotalBytes > 0 ? writePosition_ * 100 / header_.TotalBytes : 0;
    surface_.ShowBox(
        Format("ISO file compression completed.\r\n\r\nTotal size: %lld kB\r\n"
               "Compression ratio: %lld%%\r\nExecution time: %d seconds",
               static_cast<long long>(writePosition_ / 1024), static_cast<long long>(ratio),
               ElapsedSeconds(startTick_, GetTickCount())),
        BoxIcon::Information);
  }

  RunSurface& surface_;
  const std::string& source_;
  const std::string& destination_;
  const std::int32_t level_;
  const std::uint64_t positionLimit_;

  std::uint32_t startTick_ = 0;
  cso::CsoHeader header_;
  std::uint64_t writePosition_ = 0;
  std::int32_t TotalBlocks = 0;
  File SourceFile;
  File TargetFile;
  std::vector<std::uint32_t> IndexTable;
  std::vector<std::uint8_t> BlockBuffer;
  std::vector<std::uint8_t> PackBuffer;
  ZlibArena arena_;  // memory of the per-block deflate streams
};

}  // namespace

void CompressFile(RunSurface& surface, const std::string& source, const std::string& destination,
                  std::int32_t level, std::uint64_t positionLimit) {
  RunningState running(surface);
  CompressRun(surface, source, destination, level, positionLimit).Run();
}

}  // namespace tarvik
