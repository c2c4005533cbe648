/*
 * Packs hunks of a disc image and lays them out as a CHD file. A hunk goes to HunkEncoder::Encode,
 * which tries the configured codecs and reports the smallest form with the hunk's checksums;
 * ChdWriter::AppendHunk then writes that form, or only a reference if the same hunk was seen
 * before. WriteFrame must run first, AppendHunk once per hunk in disc order, and Finish last,
 * because they share the write position, the map and the running SHA-1. The map goes behind the
 * hunks, and the header is filled in at the very end.
 */
#include "core/formats/chd_writer.h"

#include <lzma.h>
#include <zstd.h>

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

// Encode and Decode both build their options here because a raw LZMA stream carries no header to
// tell the decoder lc, lp, pb or the dictionary size. The dictionary is as large as the hunk but
// at least 4096, liblzma's minimum, so a 2048-byte hunk still gets 4096.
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

// Returns the packed length, or 0 if the result does not fit in `room`: with the output full,
// lzma_code can make no progress and its error ends the loop. Only running out of memory throws.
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
  // The decoder is told the unpacked size, since the raw stream does not hold it. An end marker is
  // accepted too, though Encode writes none.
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
  // The loop stops as soon as the output is full, which can be before the decoder has seen the end
  // of the stream. One more call lets it report LZMA_STREAM_END.
  if (result == LZMA_OK) result = lzma_code(&s, LZMA_FINISH);
  // Success needs all three: the stream ended, no packed bytes are left over, and the hunk is
  // filled exactly.
  return result == LZMA_STREAM_END && s.avail_in == 0 && s.avail_out == 0;
}

// ---- zstd -----------------------------------------------------------------------

struct ZstdCoder::Context {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ~Context() { ZSTD_freeCCtx(context); }
};

ZstdCoder::ZstdCoder(int level) : context_(std::make_unique<Context>()), level_(level) {
  // The destructor of Context still runs after this throw; ZSTD_freeCCtx accepts null.
  if (!context_->context) throw std::bad_alloc();
}
ZstdCoder::~ZstdCoder() = default;

std::size_t ZstdCoder::Encode(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t room) {
  const std::size_t length = ZSTD_compressCCtx(context_->context, out, room, in, size, level_);
  return ZSTD_isError(length) ? 0 : length;
}

// Maps the 1 to 9 scale onto zstd's own levels, clamping first: 6 gives 12, while 0 gives 1 and 20
// gives 19.
int ZstdLevelFor(int level) {
  static constexpr int kZstd[] = {1, 3, 5, 7, 9, 12, 15, 17, 19};
  return kZstd[std::clamp(level, 1, 9) - 1];
}

// ---- choosing each hunk's codec -------------------------------------------------

EncodedHunk StoredHunk(const std::uint8_t* hunk, std::uint32_t hunkBytes) {
  EncodedHunk result;
  result.crc = Crc16(hunk, hunkBytes);
  result.sha1 = Sha1::Of(hunk, hunkBytes);
  result.type = kStored;
  result.length = hunkBytes;
  return result;
}

HunkEncoder::HunkEncoder(const std::array<std::uint32_t, 4>& codecs, int zlibLevel, int lzmaPreset, int zstdLevel)
    : codecs_(codecs), lzmaPreset_(lzmaPreset), deflate_(MakeDeflateCodec(zlibLevel)), zstdLevel_(zstdLevel) {}
HunkEncoder::~HunkEncoder() = default;

// Starts from the stored form, so a codec must beat hunkBytes to be chosen; if none does, `out` is
// left untouched and the caller must write the hunk itself. The first zero codec ends the list.
EncodedHunk HunkEncoder::Encode(const std::uint8_t* hunk, std::uint32_t hunkBytes, std::uint8_t* out) {
  EncodedHunk result = StoredHunk(hunk, hunkBytes);
  // Each attempt goes to a spare buffer so that a later, larger result cannot overwrite the best
  // one in `out`.
  spare_.resize(hunkBytes);
  for (std::uint8_t slot = 0; slot < 4 && codecs_[slot] != 0; ++slot) {
    std::size_t length = 0;
    if (codecs_[slot] == kLzma) {
      if (!lzma_) lzma_ = std::make_unique<LzmaHunkCodec>(lzmaPreset_);
      length = lzma_->Encode(hunk, hunkBytes, spare_.data(), hunkBytes);
    } else if (codecs_[slot] == kZlib) {
      const EncodedBlock deflated = deflate_->Encode(hunk, hunkBytes, spare_.data(), hunkBytes);
      if (deflated.status == EncodedBlock::Status::Ok) length = deflated.length;
    } else if (codecs_[slot] == kZstd) {
      if (!zstd_) zstd_ = std::make_unique<ZstdCoder>(zstdLevel_);
      length = zstd_->Encode(hunk, hunkBytes, spare_.data(), hunkBytes);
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

// ---- metadata ------------------------------------------------------------------

std::vector<MetadataEntry> DvdMetadata() { return {{kDvdTag, {0}}}; }

std::vector<MetadataEntry> CdMetadata(const Disc& disc) {
  std::vector<MetadataEntry> entries;
  for (const Track& track : disc.tracks) {
    const std::string text = TrackMetadataText(track);
    std::vector<std::uint8_t> payload(text.begin(), text.end());
    // The terminating zero is part of the payload, so it counts in the entry's length and in its
    // SHA-1.
    payload.push_back(0);
    entries.push_back({kCdTrackTag, std::move(payload)});
  }
  return entries;
}

// ---- the file --------------------------------------------------------------

ChdWriter::ChdWriter(File& file, std::uint64_t logicalBytes, std::uint32_t hunkBytes, std::uint32_t unitBytes,
                     const std::array<std::uint32_t, 4>& codecs, std::vector<MetadataEntry> metadata)
    : file_(file), metadata_(std::move(metadata)) {
  header_.codecs = codecs;
  header_.logicalBytes = logicalBytes;
  header_.hunkBytes = hunkBytes;
  header_.unitBytes = unitBytes;
  header_.metaOffset = metadata_.empty() ? 0 : kHeaderBytes;
  for (const MetadataEntry& entry : metadata_) metadataBytes_ += 16 + entry.payload.size();
}

void ChdWriter::WriteFrame() {
  const std::array<std::uint8_t, kHeaderBytes> placeholder{};
  file_.Seek(0);
  file_.Write(placeholder.data(), placeholder.size());
  writePosition_ = placeholder.size();
  // Chained in order, each pointing to the one after it.
  for (std::size_t k = 0; k < metadata_.size(); ++k) {
    // The next entry starts after this one's 16-byte header and payload: a 1-byte payload puts it
    // 17 bytes further on. The last entry gets 0, which ends the chain.
    const std::uint64_t next = k + 1 < metadata_.size() ? writePosition_ + 16 + metadata_[k].payload.size() : 0;
    const std::vector<std::uint8_t> entry = EncodeMetadata(metadata_[k].tag, 0x01, metadata_[k].payload, next);
    file_.Write(entry.data(), entry.size());
    writePosition_ += entry.size();
  }
}

void ChdWriter::AppendHunk(const std::uint8_t* hunk, const std::uint8_t* packed, const EncodedHunk& encoded) {
  const std::uint64_t at = std::uint64_t(map_.size()) * header_.hunkBytes;
  // The raw SHA-1 covers only the disc's logical bytes, not the padding of the last hunk. With
  // 10240 logical bytes and 4096-byte hunks, the third hunk starts at 8192 and adds 2048 bytes.
  raw_.Add(hunk, static_cast<std::size_t>(std::min<std::uint64_t>(header_.hunkBytes, header_.logicalBytes - at)));
  if (const std::int64_t earlier = seen_.FindOrAdd(encoded.crc, encoded.sha1, static_cast<std::uint32_t>(map_.size()));
      earlier >= 0) {
    // For a reference the offset field holds a hunk number, not a file position. Only first
    // occurrences are recorded in `seen_`, so a reference names a hunk with data and never another
    // reference.
    map_.push_back({kSelf, 0, static_cast<std::uint64_t>(earlier), 0});
    return;
  }
  const bool stored = encoded.type == kStored;
  const std::size_t length = stored ? header_.hunkBytes : encoded.length;
  map_.push_back({encoded.type, static_cast<std::uint32_t>(length), writePosition_, encoded.crc});
  file_.Write(stored ? hunk : packed, length);
  writePosition_ += length;
}

// An upper bound known before encoding: every hunk is counted at full size, as none is written
// longer than that.
std::uint64_t ChdWriter::LargestFileBytes(std::uint64_t hunks) const {
  // The map at its longest: its header and trees, and per hunk a type, a
  // 24-bit length and a CRC-16 (under 6 bytes).
  const std::uint64_t map = 16 + 64 + 6 * hunks;
  return kHeaderBytes + metadataBytes_ + hunks * header_.hunkBytes + map;
}

// Returns the number of the earlier identical hunk, or records this one and returns -1. A slot
// holds an index into `held_` plus one, leaving 0 to mean empty. The table is kept at most half
// full, so probing always meets an empty slot: 1024 slots take 512 hunks, and the 513th doubles
// them.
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
  // The size starts at 1024 and doubles, so it stays a power of two, which the mask relies on.
  slots_.assign(std::max<std::size_t>(1024, 2 * slots_.size()), 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t k = 0; k < held_.size(); ++k) {
    std::uint64_t key = 0;
    std::memcpy(&key, held_[k].sha1.data(), sizeof key);
    // Held hunks are distinct already, so reinserting needs no comparison, just the next free
    // slot.
    std::size_t at = key & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<std::uint32_t>(k + 1);
  }
}

void ChdWriter::Finish() {
  const std::vector<std::uint8_t> map = EncodeMap(map_, header_.hunkBytes);
  // Taken before the map's size is added, as it must point at the map's first byte.
  header_.mapOffset = writePosition_;
  file_.Write(map.data(), map.size());
  writePosition_ += map.size();
  header_.rawSha1 = raw_.Finish();
  std::vector<MetadataChecksum> checksums;
  for (const MetadataEntry& entry : metadata_)
    checksums.push_back({entry.tag, Sha1::Of(entry.payload.data(), entry.payload.size())});
  header_.overallSha1 = OverallSha1(header_.rawSha1, std::move(checksums));
  const std::array<std::uint8_t, kHeaderBytes> bytes = EncodeHeader(header_);
  // The header overwrites the placeholder only now that the map offset and both SHA-1s are known.
  // The last seek puts the position back at the end of what was written.
  file_.Seek(0);
  file_.Write(bytes.data(), bytes.size());
  file_.Seek(writePosition_);
}

}  // namespace tarvik::chd
