// Coding one block on its own, over buffers: what a run's workers do.
//
// A codec is one instance per worker, kept from block to block: its streams
// and tables are set up once and reset for each block, which gives the same
// bytes as a fresh stream. Every block is coded on its own, so that each
// block of an image can be read alone. The results are values that say what
// happened, so that the run can report exactly the step that failed, in
// block order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/formats/format_registry.h"

namespace tarvik {

// What became of one block on its way into a compressed image.
struct EncodedBlock {
  enum class Status {
    Ok,             // `length` bytes of output, `encoding` tells which kind
    InitFailed,     // the library refused to set up; `message` is its text
    ShortInput,     // fewer than a whole block came from the source
    EncodeFailed,   // the library did not end the stream; `code` and `message`
  };
  Status status = Status::Ok;
  int code = 0;
  std::string message;
  std::size_t length = 0;  // bytes to write
  BlockEncoding encoding = BlockEncoding::Stored;
  // What a container keeps of the block beside its bytes (a CHD's codec
  // slot, CRC-16 and SHA-1); unused by the others.
  std::uint8_t slot = 0;
  std::uint16_t crc = 0;
  std::array<std::uint8_t, 20> digest{};
};

// What became of one block on its way out of a compressed image.
struct InflatedBlock {
  enum class Status {
    Ok,             // `length` (the bytes the block restores to) bytes restored
    InitFailed,     // the library refused to set up; `message`
    ReadFailed,     // the block's bytes could not be read whole
    InflateFailed,  // the stream did not end within its bytes and one block; `code`, `message`
    SizeMismatch,   // the stream ended after `length` bytes, not the block's
  };
  Status status = Status::Ok;
  int code = 0;
  std::string message;
  std::size_t length = 0;
};

// One codec's way with one block.
class BlockCodec {
 public:
  virtual ~BlockCodec() = default;

  // Compresses the `size` bytes at `in` into `out`, which has room for
  // `room` bytes (two blocks will do): Ok with the stream's length, which may
  // be as long as the block or longer (the caller then stores the block).
  virtual EncodedBlock Encode(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t room) = 0;

  // Restores the stream in the `packedBytes` bytes at `packed` into `out`
  // (room for `blockSize` bytes). Ok when it ends within its bytes and gives
  // `expected` bytes, or a whole block of which the first `expected` count (a
  // last partial block written whole). `shift`: the index alignment; above
  // 0, the stream ends in the last 2^shift bytes of `packedBytes` and what
  // follows it is padding, never data.
  virtual InflatedBlock Decode(const std::uint8_t* packed, std::size_t packedBytes, std::uint32_t blockSize,
                               std::uint32_t expected, unsigned shift, std::uint8_t* out) = 0;
};

// Raw deflate (15-bit window, memory level 8, default strategy) with zlib at
// `level` 1 to 9, the output byte for byte what zlib gives. Restores with
// libdeflate; a stream it refuses is restored again with zlib, whose words
// and return code are the ones reported.
std::unique_ptr<BlockCodec> MakeDeflateCodec(int level);

// LZ4 blocks (no frame, no size prefix). Levels 1 to 9 of the common scale,
// see Lz4SettingFor(); restores with LZ4's bounds-checked decoder.
std::unique_ptr<BlockCodec> MakeLz4Codec(int level);

// The LZ4 setting a level of the 1-9 scale stands for: 0 for plain LZ4 at
// its default speed, else the LZ4HC level.
int Lz4SettingFor(int level);

// The LZ4HC level the CSO v2 writer weighs against deflate.
inline constexpr int kCso2Lz4Level = 9;

// The codecs one worker uses, made when first needed and kept.
class CodecSet {
 public:
  // `level`: what encoding uses (decoding ignores it).
  explicit CodecSet(int level = 9) : level_(level) {}
  BlockCodec& Deflate();
  BlockCodec& Lz4();
  BlockCodec& Lz4At(int level);  // CSO v2's LZ4HC, beside the level's own

 private:
  int level_;
  std::unique_ptr<BlockCodec> deflate_, lz4_, lz4Fixed_;
};

// Encodes one whole block of `blockSize` bytes for `format` at the codec
// set's level: its plain codec, or for CSO v2 the shorter of deflate and
// LZ4HC. `out` and `spare` have room for two blocks each; the result's bytes
// are in `out`. A stream whose length, rounded up to 2^`shift`, is not
// shorter than the block means "store it" (length = blockSize, the block's
// own bytes to be written). `inBytes` below the block size is ShortInput.
EncodedBlock EncodeBlock(CodecSet& codecs, const ContainerFormat& format, unsigned shift, const std::uint8_t* in,
                         std::size_t inBytes, std::uint32_t blockSize, std::uint8_t* out, std::uint8_t* spare);

// How the bytes of one block are to be turned back into the block.
enum class BlockForm {
  Deflated,  // a raw deflate stream
  Lz4,       // an LZ4 block
  AsIs,      // copied unchanged (stored, or exactly a block long in an old-style CSO)
  // Exactly a block long with alignment padding (CSO v1): inflated when the
  // bytes hold a deflate stream that restores exactly one block, copied
  // otherwise.
  DeflatedOrAsIs,
  Unread,    // its bytes could not be read: ReadFailed
};

// Restores one block of `expected` bytes (the block size, or less for the
// last partial block of an image) from `packedBytes` bytes at `packed` into
// `out` (room for `blockSize` bytes), in a file of index alignment `shift`.
// The one rule for every reader of blocks: Ok only when the block comes back
// whole from its own bytes. A stored block's bytes must hold it whole (what
// follows is padding); a stream must end within its span's last alignment
// unit and give exactly the block, never more, never padding decoded as data.
InflatedBlock RestoreBlock(CodecSet& codecs, BlockForm form, const std::uint8_t* packed, std::size_t packedBytes,
                           std::uint32_t blockSize, std::uint32_t expected, unsigned shift, std::uint8_t* out);

}  // namespace tarvik
