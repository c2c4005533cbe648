#include "cso/block_codec.h"

#include <cstring>

#include "cso/run_text.h"

namespace tarvik {

DeflatedBlock DeflateBlock(ZlibArena& arena, int level, const std::uint8_t* in, std::size_t inBytes,
                           std::uint32_t blockSize, std::uint8_t* out) {
  using Status = DeflatedBlock::Status;
  DeflatedBlock result;
  DeflateStream stream(arena);
  if (stream.Init(level) != Z_OK) {
    result.status = Status::InitFailed;
    result.message = TextOrEmpty(stream.Message());
    return result;
  }
  if (inBytes < blockSize) {
    result.status = Status::ShortInput;
    return result;
  }
  const std::size_t room = 2 * std::size_t{blockSize};
  z_stream& z = stream.Stream();
  z.next_in = const_cast<std::uint8_t*>(in);
  z.avail_in = static_cast<uInt>(blockSize);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(room);
  const int code = deflate(&z, Z_FINISH);
  if (code != Z_STREAM_END) {
    result.status = Status::DeflateFailed;
    result.code = code;
    result.message = TextOrEmpty(stream.Message());
    return result;
  }
  result.length = room - z.avail_out;
  if (result.length >= blockSize) {  // deflate did not help: store the block
    result.length = blockSize;
    result.stored = true;
  }
  if (stream.End() != Z_OK) {
    result.status = Status::EndFailed;
    result.message = TextOrEmpty(stream.Message());
  }
  return result;
}

namespace {

// One inflate call over a block's bytes into one block of room. Z_FULL_FLUSH
// acts as no flush request: the result is Z_STREAM_END only when the stream
// ends within the input and one block of output.
int InflateOnce(z_stream& z, const std::uint8_t* packed, std::size_t packedBytes, std::uint8_t* out,
                std::uint32_t blockSize) {
  z.next_in = const_cast<std::uint8_t*>(packed);
  z.avail_in = static_cast<uInt>(packedBytes);
  z.next_out = out;
  z.avail_out = blockSize;
  return inflate(&z, Z_FULL_FLUSH);
}

}  // namespace

InflatedBlock InflateBlock(ZlibArena& arena, BlockForm form, const std::uint8_t* packed,
                           std::size_t packedBytes, std::uint32_t blockSize, std::uint32_t expected,
                           std::uint8_t* out) {
  using Status = InflatedBlock::Status;
  InflatedBlock result;
  InflateStream stream(arena);
  if (stream.Init() != Z_OK) {
    result.status = Status::InitFailed;
    result.message = TextOrEmpty(stream.Message());
    return result;
  }
  z_stream& z = stream.Stream();
  // Whether an ended stream gave the block: its own bytes, or a whole block
  // of which the first `expected` count.
  const auto restoresBlock = [&] {
    const std::size_t produced = blockSize - z.avail_out;
    return produced == expected || produced == blockSize;
  };
  switch (form) {
    case BlockForm::Unread:
      result.status = Status::ReadFailed;
      return result;
    case BlockForm::DeflatedOrAsIs:
      if (InflateOnce(z, packed, packedBytes, out, blockSize) == Z_STREAM_END && restoresBlock()) {
        result.length = expected;
        break;
      }
      [[fallthrough]];  // not a stream that restores one block: the bytes are the block
    case BlockForm::AsIs:
      std::memcpy(out, packed, packedBytes);
      result.length = packedBytes;
      break;
    case BlockForm::Deflated: {
      const int code = InflateOnce(z, packed, packedBytes, out, blockSize);
      if (code != Z_STREAM_END) {
        result.status = Status::InflateFailed;
        result.code = code;
        result.message = TextOrEmpty(stream.Message());
        return result;
      }
      if (!restoresBlock()) {
        result.length = blockSize - z.avail_out;
        result.status = Status::SizeMismatch;
        return result;
      }
      result.length = expected;
      break;
    }
  }
  if (stream.End() != Z_OK) {
    result.status = Status::EndFailed;
    result.message = TextOrEmpty(stream.Message());
  }
  return result;
}

}  // namespace tarvik
