#include "core/formats/chd_writer.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace tarvik::chd {

// ---- LZMA ---------------------------------------------------------------------

struct LzmaHunkCodec::Stream {
  lzma_stream strm = LZMA_STREAM_INIT;
  ~Stream() { lzma_end(&strm); }
};

LzmaHunkCodec::LzmaHunkCodec(int preset) : stream_(std::make_unique<Stream>()), preset_(preset) {}
LzmaHunkCodec::~LzmaHunkCodec() = default;

namespace {

lzma_options_lzma HunkOptions(int preset, std::size_t hunkBytes) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, static_cast<std::uint32_t>(preset));
  options.dict_size = static_cast<std::uint32_t>(std::max<std::size_t>(hunkBytes, 4096));
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
  return options;
}

}  // namespace

std::size_t LzmaHunkCodec::Encode(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t room) {
  lzma_options_lzma options = HunkOptions(preset_, size);
  options.ext_flags = 0;  // no end marker
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream& s = stream_->strm;
  const lzma_ret ready = lzma_raw_encoder(&s, filters);
  if (ready == LZMA_MEM_ERROR) throw std::bad_alloc();
  if (ready != LZMA_OK) return 0;
  s.next_in = in;
  s.avail_in = size;
  s.next_out = out;
  s.avail_out = room;
  lzma_ret result = LZMA_OK;
  while (result == LZMA_OK) result = lzma_code(&s, LZMA_FINISH);
  if (result != LZMA_STREAM_END) return 0;
  return room - s.avail_out;
}

bool LzmaHunkCodec::Decode(const std::uint8_t* packed, std::size_t packedBytes, std::uint8_t* out,
                           std::size_t size) {
  lzma_options_lzma options = HunkOptions(preset_, size);
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options.ext_size_low = static_cast<std::uint32_t>(size);
  options.ext_size_high = 0;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream& s = stream_->strm;
  const lzma_ret ready = lzma_raw_decoder(&s, filters);
  if (ready == LZMA_MEM_ERROR) throw std::bad_alloc();
  if (ready != LZMA_OK) return false;
  s.next_in = packed;
  s.avail_in = packedBytes;
  s.next_out = out;
  s.avail_out = size;
  lzma_ret result = LZMA_OK;
  while (result == LZMA_OK && s.avail_out > 0) result = lzma_code(&s, LZMA_FINISH);
  if (result == LZMA_OK) result = lzma_code(&s, LZMA_FINISH);
  return result == LZMA_STREAM_END && s.avail_in == 0 && s.avail_out == 0;
}

// ---- choosing each hunk's codec -------------------------------------------------

HunkEncoder::HunkEncoder(const std::array<std::uint32_t, 4>& codecs, int zlibLevel, int lzmaPreset)
    : codecs_(codecs), lzmaPreset_(lzmaPreset), deflate_(MakeDeflateCodec(zlibLevel)) {}
HunkEncoder::~HunkEncoder() = default;

EncodedHunk HunkEncoder::Encode(const std::uint8_t* hunk, std::uint32_t hunkBytes, std::uint8_t* out) {
  EncodedHunk result;
  result.crc = Crc16(hunk, hunkBytes);
  result.sha1 = Sha1::Of(hunk, hunkBytes);
  result.type = kStored;
  result.length = hunkBytes;
  spare_.resize(hunkBytes);
  for (std::uint8_t slot = 0; slot < 4 && codecs_[slot] != 0; ++slot) {
    std::size_t length = 0;
    if (codecs_[slot] == kLzma) {
      if (!lzma_) lzma_ = std::make_unique<LzmaHunkCodec>(lzmaPreset_);
      length = lzma_->Encode(hunk, hunkBytes, spare_.data(), hunkBytes);
    } else if (codecs_[slot] == kZlib) {
      const EncodedBlock deflated = deflate_->Encode(hunk, hunkBytes, spare_.data(), hunkBytes);
      if (deflated.status == EncodedBlock::Status::Ok) length = deflated.length;
    }
    // Strictly smaller wins; a tie keeps the earlier slot.
    if (length > 0 && length < result.length) {
      std::memcpy(out, spare_.data(), length);
      result.type = slot;
      result.length = length;
    }
  }
  return result;
}

// ---- the file -------------------------------------------------------------------

ChdWriter::ChdWriter(File& file, std::uint64_t logicalBytes, std::uint32_t hunkBytes,
                     const std::array<std::uint32_t, 4>& codecs)
    : file_(file), dvd_{0} {
  header_.codecs = codecs;
  header_.logicalBytes = logicalBytes;
  header_.hunkBytes = hunkBytes;
  header_.unitBytes = 2048;
  header_.metaOffset = kHeaderBytes;
}

void ChdWriter::WriteFrame() {
  const std::array<std::uint8_t, kHeaderBytes> placeholder{};
  file_.Seek(0);
  file_.Write(placeholder.data(), placeholder.size());
  const std::vector<std::uint8_t> entry = EncodeMetadata(kDvdTag, 0x01, dvd_, 0);
  file_.Write(entry.data(), entry.size());
  writePosition_ = placeholder.size() + entry.size();
}

void ChdWriter::AppendHunk(const std::uint8_t* hunk, std::size_t imageBytes, const std::uint8_t* packed,
                           const EncodedHunk& encoded) {
  raw_.Add(hunk, imageBytes);
  if (const std::int64_t earlier = seen_.FindOrAdd(encoded.crc, encoded.sha1, static_cast<std::uint32_t>(map_.size()));
      earlier >= 0) {
    map_.push_back({kSelf, 0, static_cast<std::uint64_t>(earlier), 0});
    return;
  }
  const bool stored = encoded.type == kStored;
  const std::size_t length = stored ? header_.hunkBytes : encoded.length;
  map_.push_back({encoded.type, static_cast<std::uint32_t>(length), writePosition_, encoded.crc});
  file_.Write(stored ? hunk : packed, length);
  writePosition_ += length;
}

std::uint64_t ChdWriter::LargestFileBytes(std::uint64_t hunks) const {
  // The map at its longest: its header and trees, and per hunk a type, a
  // 24-bit length and a CRC-16 (under 6 bytes).
  const std::uint64_t map = 16 + 64 + 6 * hunks;
  return kHeaderBytes + 16 + dvd_.size() + hunks * header_.hunkBytes + map;
}

std::int64_t ChdWriter::StoredHunks::FindOrAdd(std::uint16_t crc, const Sha1Digest& sha1, std::uint32_t hunk) {
  if (2 * (held_.size() + 1) > slots_.size()) Grow();
  std::uint64_t key = 0;
  std::memcpy(&key, sha1.data(), sizeof key);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = key & mask;; at = (at + 1) & mask) {
    if (slots_[at] == 0) {
      held_.push_back({sha1, crc, hunk});
      slots_[at] = static_cast<std::uint32_t>(held_.size());
      return -1;
    }
    const Held& h = held_[slots_[at] - 1];
    if (h.crc == crc && h.sha1 == sha1) return h.hunk;
  }
}

void ChdWriter::StoredHunks::Grow() {
  slots_.assign(std::max<std::size_t>(1024, 2 * slots_.size()), 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t k = 0; k < held_.size(); ++k) {
    std::uint64_t key = 0;
    std::memcpy(&key, held_[k].sha1.data(), sizeof key);
    std::size_t at = key & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<std::uint32_t>(k + 1);
  }
}

void ChdWriter::Finish() {
  const std::vector<std::uint8_t> map = EncodeMap(map_, header_.hunkBytes);
  header_.mapOffset = writePosition_;
  file_.Write(map.data(), map.size());
  writePosition_ += map.size();
  header_.rawSha1 = raw_.Finish();
  header_.overallSha1 = OverallSha1(header_.rawSha1, {{kDvdTag, Sha1::Of(dvd_.data(), dvd_.size())}});
  const std::array<std::uint8_t, kHeaderBytes> bytes = EncodeHeader(header_);
  file_.Seek(0);
  file_.Write(bytes.data(), bytes.size());
  file_.Seek(writePosition_);
}

}  // namespace tarvik::chd
