// What the compression run asks of the format it writes: a frame first, then
// each block as its workers coded it, in block order, then the closing
// structures. Each format's files implement it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/block_codec.h"
#include "core/disc.h"
#include "core/formats/cso_format.h"
#include "core/formats/format_registry.h"
#include "platform/file.h"

namespace tarvik {

// Where index entries end. Tests lower these to exercise large images on
// small files.
struct IndexLimits {
  // The alignment shift is chosen so that every position stays below this.
  std::uint64_t chooseShiftBelow = cso::kEntryLimit;
  // A guard the writer checks before each block: an entry at or beyond it
  // ends the run. A correct shift never reaches it.
  std::uint64_t entryLimit = cso::kEntryLimit;
};

// One worker's coding of whole blocks; one per worker, kept from block to block.
class BlockEncoder {
 public:
  virtual ~BlockEncoder() = default;
  // Codes block `i`, its bytes at `in` (`inBytes` of them read; fewer than
  // a block is ShortInput) into `out`, using `spare` as it likes; both have
  // room for two blocks. Stored: the block's own bytes are to be written.
  virtual EncodedBlock Encode(std::uint64_t i, const std::uint8_t* in, std::size_t inBytes, std::uint8_t* out,
                              std::uint8_t* spare) = 0;
};

class ImageWriter {
 public:
  virtual ~ImageWriter() = default;

  // The layout line a compression logs before its level.
  virtual std::string LayoutLine() const = 0;
  // The file's size at its largest (every block stored), for a device.
  virtual std::uint64_t LargestFileBytes() const = 0;
  // A coder for one worker, at `level` 1 to 9.
  virtual std::unique_ptr<BlockEncoder> Encoder(int level) const = 0;

  // What comes before the first block.
  virtual void WriteFrame() = 0;
  // Whether a block coded as `block` still fits where the file can point to.
  virtual bool Fits(const EncodedBlock& block) const = 0;
  // Block i (the next one): its bytes as read (`raw`) and as coded (`packed`).
  virtual void AppendBlock(std::uint64_t i, const std::uint8_t* raw, const std::uint8_t* packed,
                           const EncodedBlock& block) = 0;
  // What comes after the last block.
  virtual void Finish() = 0;
  virtual std::uint64_t WritePosition() const = 0;
};

// A CD's blocks: hunks of 8 frames, as CD CHDs are written.
inline constexpr std::uint32_t kCdHunkBytes = 8 * 2448;
// The largest block or hunk written: readers take no larger CSO block, and
// larger CHD hunks gain little while every sector read costs a whole hunk.
inline constexpr std::uint32_t kLargestBlockBytes = 64 * 1024;

// Why `format` cannot be written in blocks of `bytes`, in words after "--block
// N:" ("ZSO blocks are 2048 bytes: ..."); empty when it can. CSO v1 and v2:
// a power of two from 2048 to 64 KiB; ZSO: 2048 alone; CHD: a multiple of
// 2048 up to 64 KiB, or of a CD's 8-frame hunk (19584 bytes), which only a
// CD takes.
std::string WhyNotBlockBytes(const ContainerFormat& format, std::uint32_t bytes);

// A CD CHD's hunk for blocks of `bytes` asked for: the most whole groups of
// 8 frames that fit, at least one (19,584, 39,168 or 58,752 bytes).
std::uint32_t CdHunkBytesFor(std::uint32_t bytes);

// The image a writer is made for.
struct ImageShape {
  // Its whole blocks, a last partial one filled with zeros.
  std::uint64_t totalBlocks = 0;
  std::uint32_t blockBytes = cso::kBlockSize;
  // A CD written as its frames (a CD CHD): its tracks; the blocks are then
  // whole frames.
  std::optional<Disc> cd;
  // The bytes of the blocks that are the image, the rest of the last block
  // zeros: whole sectors, or a CD's frames (its last track's padding
  // included).
  std::uint64_t imageBytes = 0;
  // A CHD's hunks in zstd (cdzs for a CD's sectors), which newer emulators
  // read several times faster than lzma, and older ones not at all.
  bool zstd = false;
};

// A writer of `format` into `file`, for an image of `shape`, at `level` 1 to 9.
std::unique_ptr<ImageWriter> MakeImageWriter(const ContainerFormat& format, File& file, const ImageShape& shape,
                                             int level, const IndexLimits& limits);

}  // namespace tarvik
