#include "cso/decompress_run.h"

#include <cstring>

#include "cso/cso_format.h"
#include "cso/heap_array.h"
#include "cso/index_io.h"
#include "cso/run_state.h"
#include "cso/run_text.h"
#include "cso/zlib_stream.h"
#include "ui/platform_ops/file.h"
#include "ui/platform_ops/tick_counter.h"

namespace tarvik {
namespace {

// A buffer size worked out from the header is requested only when it is
// neither 0 nor 2 GiB or more. Worked out in 64 bits, so that a size whose
// 32-bit form would wrap to something small is refused as too large rather
// than given too little room.
bool CanRequest(std::uint64_t bytes) { return bytes != 0 && bytes < (std::uint64_t{1} << 31); }

// One decompression from start to end. Members are released in reverse
// order of declaration on every way out, raised errors included.
class DecompressRun {
 public:
  DecompressRun(RunSurface& surface, const std::string& source, const std::string& destination)
      : surface_(surface), source_(source), destination_(destination) {}

  void Run() {
    startTick_ = GetTickCount();
    surface_.SetProgressBar(0);
    surface_.SetRatioBar(0);
    if (OpenFiles() && ReadHeader() && AllocateBuffers() && ReadIndexTable()) {
      LogStatistics();
      if (RestoreBlocks()) CloseImage();
    }
    SourceFile.Close();
    TargetFile.Close();
  }

 private:
  void ErrorBox(const char* text) { surface_.ShowBox(text, BoxIcon::Error); }

  bool OpenFiles() {
    SourceFile = File::OpenRead(source_);
    if (SourceFile.IsSameFileAs(destination_)) {
      // Creating the destination would truncate the source.
      ErrorBox("Source and destination are the same file.");
      return false;
    }
    TargetFile = File::Create(destination_);
    return true;
  }

  bool ReadHeader() {
    cso::HeaderBytes bytes{};  // bytes a short read leaves out stay 0
    if (SourceFile.Read(bytes.data(), bytes.size()) == 0) {
      ErrorBox("File read error.");
      return false;
    }
    header_ = cso::DecodeHeader(bytes);
    if (header_.Magic != cso::kMagic || header_.BlockSize == 0 || header_.TotalBytes == 0) {
      ErrorBox("CSO file format error.");
      return false;
    }
    TotalBlocks = cso::TotalBlocksOf(header_.TotalBytes, header_.BlockSize);
    return true;
  }

  bool AllocateBuffers() {
    const std::uint64_t indexBytes = cso::kIndexEntrySize * (std::int64_t{TotalBlocks} + 1);
    const std::uint64_t blockBytes = header_.BlockSize;
    const std::uint64_t packBytes = 2 * blockBytes;
    // All three are requested before any is tested; a negative block count
    // gives a "size" of 0 or above 2^63 and is refused with the rest.
    if (TotalBlocks >= 0 && CanRequest(indexBytes))
      IndexTable = AllocateZeroed<std::uint32_t>(indexBytes / cso::kIndexEntrySize);
    if (CanRequest(blockBytes)) BlockBuffer = Allocate<std::uint8_t>(blockBytes);
    if (CanRequest(packBytes)) PackBuffer = Allocate<std::uint8_t>(packBytes);
    if (!IndexTable || !BlockBuffer || !PackBuffer) {
      ErrorBox("Cannot allocate memory.");
      return false;
    }
    packSize_ = static_cast<std::uint32_t>(packBytes);
    return true;
  }

  // The index follows the header bytes just read, without a seek.
  bool ReadIndexTable() {
    if (ReadIndex(SourceFile, IndexTable.get(), std::size_t(TotalBlocks) + 1) == 0) {
      ErrorBox("File read error.");
      return false;
    }
    return true;
  }

  void LogStatistics() {
    surface_.AddLogLine(Format("Decompress %s to %s", source_.c_str(), destination_.c_str()));
    surface_.AddLogLine(
        Format("Total File Size %lld bytes", static_cast<long long>(header_.TotalBytes)));
    surface_.AddLogLine(Format("Block size      %u  bytes", header_.BlockSize));
    surface_.AddLogLine(Format("Total blocks    %d  blocks", TotalBlocks));
    surface_.AddLogLine(Format("Index align     %d", header_.IndexAlign));
  }

  // False when a block failed (its log line has been added).
  bool RestoreBlocks() {
    const std::int32_t progressStep = TotalBlocks / 100;
    std::int32_t countdown = 0;  // the first report comes at block 0
    for (std::int32_t i = 0; i < TotalBlocks && !StopRequested; ++i) {
      surface_.PumpEvents();  // where a Stop click gets in
      if (--countdown <= 0) {
        countdown = progressStep;
        // With fewer than 100 blocks the step is 0: progress out of the block count.
        const std::int64_t progress =
            progressStep > 0 ? i / progressStep : std::int64_t{i} * 100 / TotalBlocks;
        surface_.SetProgressBar(progress);
        surface_.AddLogLine(Format("Decompress %lld%%", static_cast<long long>(progress)));
      }
      if (!RestoreBlock(i)) return false;
    }
    return true;
  }

  bool RestoreBlock(std::int32_t i) {
    InflateStream ZStream(arena_);
    if (ZStream.Init() != Z_OK) {
      surface_.AddLogLine(Format("DeflateInit : %s", TextOrEmpty(ZStream.Message())));
      return false;
    }

    // Everything in unsigned 32-bit arithmetic, wrapping as it may.
    const std::uint32_t entry = IndexTable[i];
    const std::uint32_t shift = header_.IndexAlign % 32u;
    const bool stored = (entry & cso::kStoredFlag) != 0;
    const std::uint32_t start = entry & cso::kPositionMask;
    const std::uint32_t end = IndexTable[i + 1] & cso::kPositionMask;
    const std::uint32_t position = start << shift;
    const std::uint32_t storedLength = stored ? header_.BlockSize : (end - start) << shift;

    // A position of 2 GiB or more turns negative and is refused by the seek.
    SourceFile.Seek(static_cast<std::int32_t>(position));
    // A damaged index can claim more than PackBuffer holds (a next entry below
    // this one, or entries a short index read left at 0): never read past it.
    // The stored bytes are used where the file's buffer holds them when it
    // can; PackBuffer takes them otherwise.
    const std::uint8_t* packed = nullptr;
    std::size_t bytesIn = 0;
    if (storedLength <= packSize_) {
      packed = SourceFile.ReadInPlace(storedLength);
      if (packed) {
        bytesIn = storedLength;
      } else {
        bytesIn = SourceFile.Read(PackBuffer.get(), storedLength);
        packed = PackBuffer.get();
      }
    }
    z_stream& z = ZStream.Stream();
    z.avail_in = static_cast<uInt>(bytesIn);
    if (storedLength > packSize_ || bytesIn != storedLength) {
      surface_.AddLogLine(Format(" block=%d : read error", i));
      return false;
    }

    // The block is restored straight into the destination's buffer when
    // there is room; BlockBuffer takes it otherwise.
    std::uint8_t* restored = TargetFile.WriteSpace(header_.BlockSize);
    const bool inPlace = restored != nullptr;
    if (!inPlace) restored = BlockBuffer.get();

    std::size_t bytesOut;
    if (stored || bytesIn == header_.BlockSize) {
      std::memcpy(restored, packed, bytesIn);
      bytesOut = bytesIn;
    } else {
      z.next_in = const_cast<std::uint8_t*>(packed);
      z.next_out = restored;
      z.avail_out = header_.BlockSize;
      // Z_FULL_FLUSH acts as no flush request: the result is Z_STREAM_END
      // only when the stream ends within the input and one block of output.
      const int result = inflate(&z, Z_FULL_FLUSH);
      if (result != Z_STREAM_END) {
        surface_.AddLogLine(
            Format(" block %d : inflate : %s [%d]", i, TextOrEmpty(ZStream.Message()), result));
        return false;
      }
      bytesOut = header_.BlockSize - z.avail_out;
      if (bytesOut != header_.BlockSize) {
        surface_.AddLogLine(Format(" block %d : block size error %d != %d", i,
                                   static_cast<int>(bytesOut), static_cast<int>(header_.BlockSize)));
        return false;
      }
    }

    if (inPlace) {
      TargetFile.CommitWrite(bytesOut);
    } else if (TargetFile.Write(restored, bytesOut) != bytesOut) {
      surface_.AddLogLine(Format(" block %d : Write error", i));
      return false;
    }
    if (ZStream.End() != Z_OK) {
      surface_.AddLogLine(Format("inflateEnd : %s", TextOrEmpty(ZStream.Message())));
      return false;
    }
    return true;
  }

  // The progress bar stays where the last report put it.
  void CloseImage() {
    // Everything must be on its way to the disk before the box speaks.
    TargetFile.Flush();
    if (StopRequested) {
      surface_.ShowBox("CISO file decompression interrupted.", BoxIcon::Warning);
      return;
    }
    surface_.ShowBox(Format("CISO file decompression completed.\r\n\r\nExecution time: %d seconds",
                            ElapsedSeconds(startTick_, GetTickCount())),
                     BoxIcon::Information);
  }

  RunSurface& surface_;
  const std::string& source_;
  const std::string& destination_;

  std::uint32_t startTick_ = 0;
  cso::CsoHeader header_;
  std::int32_t TotalBlocks = 0;
  std::uint32_t packSize_ = 0;
  File SourceFile;
  File TargetFile;
  HeapArray<std::uint32_t> IndexTable;
  HeapArray<std::uint8_t> BlockBuffer;
  HeapArray<std::uint8_t> PackBuffer;
  ZlibArena arena_;  // memory of the per-block inflate streams
};

}  // namespace

void DecompressFile(RunSurface& surface, const std::string& source, const std::string& destination) {
  RunningState running(surface);
  DecompressRun(surface, source, destination).Run();
}

}  // namespace tarvik
