#include "core/block_codec.h"

#include <libdeflate.h>
#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/run_text.h"

namespace tarvik {
namespace {

// ---- deflate ------------------------------------------------------------------

class DeflateCodec final : public BlockCodec {
 public:
  explicit DeflateCodec(int level) : level_(level) {}
  ~DeflateCodec() override {
    if (deflating_) deflateEnd(&deflate_);
    if (inflating_) inflateEnd(&inflate_);
    if (fast_) libdeflate_free_decompressor(fast_);
  }

  EncodedBlock Encode(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t room) override {
    using Status = EncodedBlock::Status;
    EncodedBlock result;
    result.encoding = BlockEncoding::Deflate;
    // Set up once; reset for every further block (the same bytes as a fresh stream).
    const int ready = deflating_ ? deflateReset(&deflate_)
                                 : deflateInit2(&deflate_, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (ready != Z_OK) {
      result.status = Status::InitFailed;
      result.message = TextOrEmpty(deflate_.msg);
      return result;
    }
    deflating_ = true;
    deflate_.next_in = const_cast<std::uint8_t*>(in);
    deflate_.avail_in = static_cast<uInt>(size);
    deflate_.next_out = out;
    deflate_.avail_out = static_cast<uInt>(room);
    const int code = deflate(&deflate_, Z_FINISH);
    if (code != Z_STREAM_END) {
      result.status = Status::EncodeFailed;
      result.code = code;
      result.message = TextOrEmpty(deflate_.msg);
      return result;
    }
    result.length = room - deflate_.avail_out;
    return result;
  }

  InflatedBlock Decode(const std::uint8_t* packed, std::size_t packedBytes, std::uint32_t blockSize,
                       std::uint32_t expected, unsigned, std::uint8_t* out) override {
    using Status = InflatedBlock::Status;
    InflatedBlock result;
    // libdeflate first: the same bytes for every valid stream, faster.
    if (!fast_) fast_ = libdeflate_alloc_decompressor();
    if (fast_) {
      std::size_t used = 0;
      std::size_t produced = 0;
      if (libdeflate_deflate_decompress_ex(fast_, packed, packedBytes, out, blockSize, &used, &produced) ==
              LIBDEFLATE_SUCCESS &&
          (produced == expected || produced == blockSize)) {
        result.length = expected;
        return result;
      }
    }
    // zlib for everything else, so that a damaged block is told in its words.
    const int ready = inflating_ ? inflateReset(&inflate_) : inflateInit2(&inflate_, -15);
    if (ready != Z_OK) {
      result.status = Status::InitFailed;
      result.message = TextOrEmpty(inflate_.msg);
      return result;
    }
    inflating_ = true;
    inflate_.next_in = const_cast<std::uint8_t*>(packed);
    inflate_.avail_in = static_cast<uInt>(packedBytes);
    inflate_.next_out = out;
    inflate_.avail_out = blockSize;
    // Z_FULL_FLUSH acts as no flush request: the result is Z_STREAM_END only
    // when the stream ends within the input and one block of output.
    const int code = inflate(&inflate_, Z_FULL_FLUSH);
    if (code != Z_STREAM_END) {
      result.status = Status::InflateFailed;
      result.code = code;
      result.message = TextOrEmpty(inflate_.msg);
      return result;
    }
    const std::size_t produced = blockSize - inflate_.avail_out;
    if (produced != expected && produced != blockSize) {
      result.status = Status::SizeMismatch;
      result.length = produced;
      return result;
    }
    result.length = expected;
    return result;
  }

 private:
  const int level_;
  z_stream deflate_{};
  z_stream inflate_{};
  bool deflating_ = false;
  bool inflating_ = false;
  libdeflate_decompressor* fast_ = nullptr;
};

// ---- LZ4 ------------------------------------------------------------------------

struct FreeState {
  void operator()(void* state) const { std::free(state); }
};

// Where an LZ4 block followed by padding ends. LZ4 marks no end: a stream
// ends after a run of literals, where the decoder runs out of input. Walking
// its sequences (without copying anything) finds the run of literals after
// which exactly `blockSize` bytes (or `expected`, for a last partial block)
// have come out; that is the stream's end, and what follows it is padding.
// Where no such point exists, the furthest run of literals the walk reached
// before the bytes stopped making sense: the decoder then tells what is wrong.
struct Lz4End {
  std::size_t bytes = 0;  // the stream's length
  bool whole = false;     // it adds up to one block
};

Lz4End FindLz4End(const std::uint8_t* in, std::size_t size, std::uint32_t blockSize, std::uint32_t expected) {
  Lz4End last;
  Lz4End partial;  // where `expected` bytes came out, for a last partial block
  std::size_t pos = 0;
  std::uint64_t out = 0;
  const auto length = [&](std::uint64_t& value) {  // a 15 followed by 255s and one more byte
    if (value != 15) return true;
    for (;;) {
      if (pos >= size) return false;
      const std::uint8_t more = in[pos++];
      value += more;
      if (value > 2 * std::uint64_t{blockSize}) return false;
      if (more != 255) return true;
    }
  };
  while (pos < size) {
    const std::uint8_t token = in[pos++];
    std::uint64_t literals = token >> 4;
    if (!length(literals) || literals > size - pos) break;
    pos += static_cast<std::size_t>(literals);
    out += literals;
    // A match may follow: an offset into what came out so far. Padding
    // never makes one (zeros give offset 0).
    const bool matchFollows =
        size - pos >= 2 && [&] {
          const std::uint64_t offset = in[pos] | std::uint64_t{in[pos + 1]} << 8;
          return offset != 0 && offset <= out;
        }();
    if (literals > 0) {
      last = {pos, false};
      // The block is whole here unless the stream goes on past it.
      if (out == blockSize && !matchFollows) return {pos, true};
      if (out == expected && partial.bytes == 0 && !matchFollows) partial = {pos, true};
    }
    if (out > blockSize || !matchFollows) break;
    pos += 2;
    std::uint64_t match = token & 15;
    if (!length(match)) break;
    out += match + 4;
    if (out > 2 * std::uint64_t{blockSize}) break;
  }
  return partial.bytes > 0 ? partial : last;
}

class Lz4Codec final : public BlockCodec {
 public:
  explicit Lz4Codec(int setting) : setting_(setting) {}

  EncodedBlock Encode(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t room) override {
    EncodedBlock result;
    result.encoding = BlockEncoding::Lz4;
    if (!state_) {
      state_.reset(std::malloc(setting_ == 0 ? static_cast<std::size_t>(LZ4_sizeofState())
                                             : static_cast<std::size_t>(LZ4_sizeofStateHC())));
      if (!state_) throw std::bad_alloc();
    }
    // Both calls set the state up afresh for every block.
    const auto* src = reinterpret_cast<const char*>(in);
    auto* dst = reinterpret_cast<char*>(out);
    const int length =
        setting_ == 0
            ? LZ4_compress_fast_extState(state_.get(), src, dst, static_cast<int>(size), static_cast<int>(room), 1)
            : LZ4_compress_HC_extStateHC(state_.get(), src, dst, static_cast<int>(size), static_cast<int>(room),
                                         setting_);
    if (length > 0 && setting_ == LZ4HC_CLEVEL_MAX) {
      // The optimal parser is smaller almost always; the default chain
      // search, where it is not, so that no block is larger than with it.
      guard_.resize(room);
      const int chained = LZ4_compress_HC_extStateHC(state_.get(), src, reinterpret_cast<char*>(guard_.data()),
                                                      static_cast<int>(size), static_cast<int>(room),
                                                      LZ4HC_CLEVEL_DEFAULT);
      if (chained > 0 && chained < length) {
        std::memcpy(out, guard_.data(), static_cast<std::size_t>(chained));
        result.length = static_cast<std::size_t>(chained);
        return result;
      }
    }
    if (length <= 0) {
      result.status = EncodedBlock::Status::EncodeFailed;
      result.message = "the block does not fit its room";
      return result;
    }
    result.length = static_cast<std::size_t>(length);
    return result;
  }

  InflatedBlock Decode(const std::uint8_t* packed, std::size_t packedBytes, std::uint32_t blockSize,
                       std::uint32_t expected, unsigned shift, std::uint8_t* out) override {
    using Status = InflatedBlock::Status;
    InflatedBlock result;
    // Without alignment the stream is the whole span; with it, the stream
    // ends in the span's last alignment unit and zeros may follow it.
    std::size_t streamBytes = packedBytes;
    if (shift > 0) {
      const Lz4End end = FindLz4End(packed, packedBytes, blockSize, expected);
      streamBytes = end.bytes;
      const std::uint64_t unit = std::uint64_t{1} << shift;
      if (end.whole && packedBytes - end.bytes >= unit) {
        result.status = Status::InflateFailed;
        result.message = Format("its data ends %zu bytes before its span does, past the alignment's padding",
                                packedBytes - end.bytes);
        return result;
      }
    }
    const auto* src = reinterpret_cast<const char*>(packed);
    auto* dst = reinterpret_cast<char*>(out);
    // LZ4's strict decoder on the stream's exact bytes: it must end there,
    // with exactly the block (or a last partial block's bytes) out.
    const int whole = streamBytes == 0 ? -1
                                       : LZ4_decompress_safe(src, dst, static_cast<int>(streamBytes),
                                                             static_cast<int>(blockSize));
    if (whole >= 0 && (static_cast<std::uint32_t>(whole) == expected || static_cast<std::uint32_t>(whole) == blockSize)) {
      result.length = expected;
      return result;
    }
    if (whole >= 0) {
      result.status = Status::SizeMismatch;
      result.length = static_cast<std::size_t>(whole);
      return result;
    }
    result.status = Status::InflateFailed;
    result.code = whole;
    result.message = "damaged data, or data that runs past the block's bytes";
    return result;
  }

 private:
  const int setting_;
  std::unique_ptr<void, FreeState> state_;
  std::vector<std::uint8_t> guard_;  // the second try of the top level
};

}  // namespace

std::unique_ptr<BlockCodec> MakeDeflateCodec(int level) { return std::make_unique<DeflateCodec>(level); }

int Lz4SettingFor(int level) {
  // 1: plain LZ4; then LZ4HC from its quick hash chains (2-4) through deeper
  // searches (6-9) to its optimal parser (10, and 12 kept no larger than 9).
  static constexpr int kSettings[] = {0, 0, 2, 3, 4, 6, 8, 9, 10, 12};
  return kSettings[level < 1 ? 1 : level > 9 ? 9 : level];
}

std::unique_ptr<BlockCodec> MakeLz4Codec(int level) { return std::make_unique<Lz4Codec>(Lz4SettingFor(level)); }

BlockCodec& CodecSet::Deflate() {
  if (!deflate_) deflate_ = MakeDeflateCodec(level_);
  return *deflate_;
}

BlockCodec& CodecSet::Lz4() {
  if (!lz4_) lz4_ = MakeLz4Codec(level_);
  return *lz4_;
}

BlockCodec& CodecSet::Lz4At(int setting) {
  if (!lz4Fixed_) lz4Fixed_ = std::make_unique<Lz4Codec>(setting);
  return *lz4Fixed_;
}

EncodedBlock EncodeBlock(CodecSet& codecs, const ContainerFormat& format, unsigned shift, const std::uint8_t* in,
                         std::size_t inBytes, std::uint32_t blockSize, std::uint8_t* out, std::uint8_t* spare) {
  const std::size_t room = 2 * std::size_t{blockSize};
  BlockCodec& plain = format.cso->plainEncoding == BlockEncoding::Lz4 ? codecs.Lz4() : codecs.Deflate();
  EncodedBlock result = plain.Encode(in, blockSize, out, room);
  if (result.status == EncodedBlock::Status::InitFailed) return result;
  if (inBytes < blockSize) {
    result.status = EncodedBlock::Status::ShortInput;
    return result;
  }
  if (result.status != EncodedBlock::Status::Ok) return result;
  if (format.cso->weighsLz4) {
    // The shorter of deflate and LZ4HC; deflate when they tie.
    const EncodedBlock lz4 = codecs.Lz4At(kCso2Lz4Level).Encode(in, blockSize, spare, room);
    if (lz4.status == EncodedBlock::Status::Ok && lz4.length < result.length) {
      std::memcpy(out, spare, lz4.length);
      result = lz4;
    }
  }
  // Not shorter than the block, its padding included: store it.
  const unsigned span = format.cso->flagMeansStored ? 0 : shift;
  if (cso::AlignUp(result.length, span) >= blockSize) {
    result.length = blockSize;
    result.encoding = BlockEncoding::Stored;
  }
  return result;
}

InflatedBlock RestoreBlock(CodecSet& codecs, BlockForm form, const std::uint8_t* packed, std::size_t packedBytes,
                           std::uint32_t blockSize, std::uint32_t expected, unsigned shift, std::uint8_t* out) {
  InflatedBlock result;
  switch (form) {
    case BlockForm::Unread:
      result.status = InflatedBlock::Status::ReadFailed;
      return result;
    case BlockForm::Deflated:
      return codecs.Deflate().Decode(packed, packedBytes, blockSize, expected, shift, out);
    case BlockForm::Lz4:
      return codecs.Lz4().Decode(packed, packedBytes, blockSize, expected, shift, out);
    case BlockForm::DeflatedOrAsIs: {
      result = codecs.Deflate().Decode(packed, packedBytes, blockSize, expected, shift, out);
      if (result.status == InflatedBlock::Status::Ok || result.status == InflatedBlock::Status::InitFailed)
        return result;
      result = {};
      [[fallthrough]];  // not a stream that restores one block: the bytes are the block
    }
    case BlockForm::AsIs:
      // Its span must hold the whole block; padding may follow it, never
      // stand in for it.
      if (packedBytes < expected) {
        result.status = InflatedBlock::Status::SizeMismatch;
        result.length = packedBytes;
        return result;
      }
      std::memcpy(out, packed, expected);
      result.length = expected;
      return result;
  }
  return result;
}

}  // namespace tarvik
