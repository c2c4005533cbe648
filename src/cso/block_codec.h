// Coding one block on its own, over buffers: what a run's workers do.
//
// Every block gets a fresh zlib stream (set up, used once, ended), so that
// each block of a CSO image can be inflated alone; the stream's memory comes
// from the caller's ZlibArena, one per worker. The results are values that
// say what happened at each zlib step, so that the run can report exactly
// the step that failed, in block order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cso/zlib_stream.h"

namespace tarvik {

// What became of one block on its way into a CSO image.
struct DeflatedBlock {
  enum class Status {
    Ok,             // `length` bytes of output; `stored` tells which kind
    InitFailed,     // deflateInit2 refused; `message` is zlib's text
    ShortInput,     // fewer than a whole block came from the source
    DeflateFailed,  // deflate did not end the stream; `code` and `message`
    EndFailed,      // deflateEnd refused after a good block (output valid)
  };
  Status status = Status::Ok;
  int code = 0;
  std::string message;
  std::size_t length = 0;  // bytes to write
  bool stored = false;     // true: write the block as it is; false: the deflate output
};

// Deflates `blockSize` bytes at `in` (`inBytes` of them came from the source;
// fewer is ShortInput) at `level` into `out`, which has room for two blocks.
// A deflate output that is not shorter than the block means "store it".
DeflatedBlock DeflateBlock(ZlibArena& arena, int level, const std::uint8_t* in, std::size_t inBytes,
                           std::uint32_t blockSize, std::uint8_t* out);

// What became of one block on its way out of a CSO image.
struct InflatedBlock {
  enum class Status {
    Ok,             // `length` (the bytes the block restores to) bytes restored
    InitFailed,     // inflateInit2 refused; `message`
    ReadFailed,     // the block's bytes could not be read whole
    InflateFailed,  // inflate did not end the stream in one block; `code`, `message`
    SizeMismatch,   // the stream ended after `length` bytes, not the block's
    EndFailed,      // inflateEnd refused after a good block (output valid)
  };
  Status status = Status::Ok;
  int code = 0;
  std::string message;
  std::size_t length = 0;
};

// How the bytes of one block are to be turned back into the block.
enum class BlockForm {
  Deflated,  // a raw deflate stream
  AsIs,      // copied unchanged (flagged as stored, or exactly a block long)
  // Exactly a block long with alignment padding: inflated when the bytes hold
  // a deflate stream that restores exactly one block, copied otherwise.
  DeflatedOrAsIs,
  Unread,    // its bytes could not be read: ReadFailed
};

// Restores one block of `expected` bytes (the block size, or less for the
// last partial block of an image) from `packedBytes` bytes at `packed` into
// `out` (room for `blockSize` bytes). A last partial block may also hold a
// stream of a whole block (its rest padding): only `expected` bytes count.
InflatedBlock InflateBlock(ZlibArena& arena, BlockForm form, const std::uint8_t* packed,
                           std::size_t packedBytes, std::uint32_t blockSize, std::uint32_t expected,
                           std::uint8_t* out);

}  // namespace tarvik
