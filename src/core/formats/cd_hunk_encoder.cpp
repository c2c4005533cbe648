#include "core/formats/cd_hunk_encoder.h"

#include <FLAC/stream_encoder.h>
#include <libdeflate.h>
#include <lz4.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/formats/cd_sector.h"

namespace tarvik::chd {

std::array<std::uint32_t, 4> CdCodecPlan::Codecs() const {
  std::array<std::uint32_t, 4> codecs{};
  std::size_t slot = 0;
  if (lzmaPreset >= 0) codecs[slot++] = kCdLzma;
  if (deflateLevel >= 0) codecs[slot++] = kCdZlib;
  if (zstdLevel >= 0) codecs[slot++] = kCdZstd;
  if (flacLevel >= 0) codecs[slot++] = kCdFlac;
  return codecs;
}

CdCodecPlan CdPlanFor(int level, bool zstd) {
  // Measured on a CD of raw Mode 1 sectors and audio (bench/cd_vs_chdman.sh,
  // 79 MiB): deflate alone at 1-3 (31.2, 30.8, 29.9 MB); lzma from 4 on,
  // each level one preset up (29.7 MB at preset 1 to 28.5 MB at preset 6,
  // the binary-tree presets 4-6 packing sectors much smaller), deflate
  // beside it for the sectors lzma packs worse. FLAC packs audio far below
  // either at every level; its own levels differ little.
  static constexpr int kDeflate[] = {1, 3, 6};
  level = std::clamp(level, 1, 9);
  CdCodecPlan plan;
  if (zstd) {
    plan.zstdLevel = ZstdLevelFor(level);
    plan.flacLevel = level <= 2 ? 0 : level <= 8 ? 5 : 8;
  } else if (level <= 3) {
    plan.deflateLevel = kDeflate[level - 1];
    plan.flacLevel = level <= 2 ? 0 : 5;
  } else {
    plan.lzmaPreset = level - 3;  // 1-6
    plan.deflateLevel = level <= 6 ? 4 : 6;
    plan.flacLevel = level <= 8 ? 5 : 8;
  }
  return plan;
}

// ---- FLAC ---------------------------------------------------------------------

// libFLAC's encoder writing into memory, its stream header left out: what
// cdfl keeps is the audio frames alone, each written in one call.
struct CdHunkEncoder::Flac {
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  std::vector<std::uint8_t> out;
  std::vector<FLAC__int32> samples;
  ~Flac() {
    if (encoder) FLAC__stream_encoder_delete(encoder);
  }

  static FLAC__StreamEncoderWriteStatus Write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                              uint32_t samples, uint32_t, void* self) {
    // The stream header and metadata blocks come with no samples.
    if (samples > 0) {
      auto& out = static_cast<Flac*>(self)->out;
      out.insert(out.end(), buffer, buffer + bytes);
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }

  // The sectors of `frames` frames of 2448 bytes, as big-endian 16-bit
  // stereo samples, in blocks of `blockSize` samples; false when libFLAC
  // fails.
  bool Encode(const std::uint8_t* hunk, std::uint32_t frames, std::uint32_t blockSize, int level) {
    out.clear();
    const std::size_t perFrame = cd::kSectorBytes / 2;
    const std::size_t count = std::size_t{frames} * perFrame;
    samples.resize(count);
    for (std::uint32_t f = 0; f < frames; ++f) {
      const std::uint8_t* sector = hunk + std::size_t{f} * cd::kFrameBytes;
      FLAC__int32* into = samples.data() + std::size_t{f} * perFrame;
      for (std::size_t i = 0; i < perFrame; ++i)
        into[i] = static_cast<std::int16_t>(std::uint16_t(sector[2 * i] << 8 | sector[2 * i + 1]));
    }
    FLAC__StreamEncoder* e = encoder;
    bool ok = FLAC__stream_encoder_set_channels(e, 2) && FLAC__stream_encoder_set_bits_per_sample(e, 16) &&
              FLAC__stream_encoder_set_sample_rate(e, 44100) &&
              FLAC__stream_encoder_set_compression_level(e, static_cast<unsigned>(level)) &&
              FLAC__stream_encoder_set_blocksize(e, blockSize) &&
              FLAC__stream_encoder_set_total_samples_estimate(e, count / 2) &&
              FLAC__stream_encoder_init_stream(e, Write, nullptr, nullptr, nullptr, this) ==
                  FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    if (!ok) return false;
    ok = FLAC__stream_encoder_process_interleaved(e, samples.data(), static_cast<unsigned>(count / 2));
    return FLAC__stream_encoder_finish(e) && ok;
  }
};

// ---- the hunk -------------------------------------------------------------------

CdHunkEncoder::CdHunkEncoder(const CdCodecPlan& plan, std::uint32_t hunkBytes)
    : plan_(plan), codecs_(plan.Codecs()), hunkBytes_(hunkBytes), frames_(hunkBytes / cd::kFrameBytes) {
  bitmap_.resize((frames_ + 7) / 8);
  sectors_.resize(std::size_t{frames_} * cd::kSectorBytes);
  subcode_.resize(std::size_t{frames_} * cd::kSubcodeBytes);
  candidate_.resize(hunkBytes_);
  lz4_.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(sectors_.size()))));
  if (plan_.lzmaPreset >= 0) lzma_ = std::make_unique<LzmaHunkCodec>(plan_.lzmaPreset);
  if (plan_.zstdLevel >= 0) zstd_ = std::make_unique<ZstdCoder>(plan_.zstdLevel);
  if (plan_.flacLevel >= 0) flac_ = std::make_unique<Flac>();
  // Last, as nothing frees them if the constructor throws before its end.
  if (plan_.deflateLevel >= 0) deflate_ = libdeflate_alloc_compressor(plan_.deflateLevel);
  deflateBest_ = libdeflate_alloc_compressor(12);
  if ((plan_.deflateLevel >= 0 && !deflate_) || !deflateBest_ || (flac_ && !flac_->encoder)) {
    libdeflate_free_compressor(deflate_);
    libdeflate_free_compressor(deflateBest_);
    throw std::bad_alloc();
  }
}

CdHunkEncoder::~CdHunkEncoder() {
  libdeflate_free_compressor(deflate_);
  libdeflate_free_compressor(deflateBest_);
}

void CdHunkEncoder::Split(const std::uint8_t* hunk) {
  std::fill(bitmap_.begin(), bitmap_.end(), 0);
  subcodeZero_ = true;
  for (std::uint32_t f = 0; f < frames_; ++f) {
    const std::uint8_t* frame = hunk + std::size_t{f} * cd::kFrameBytes;
    std::uint8_t* sector = sectors_.data() + std::size_t{f} * cd::kSectorBytes;
    std::memcpy(sector, frame, cd::kSectorBytes);
    // Left out only where the reader rebuilds exactly these bytes.
    if (cd::EccIsRebuildable(frame)) {
      bitmap_[f / 8] |= std::uint8_t(1u << (f % 8));
      std::memset(sector, 0, sizeof cd::kSync);
      std::memset(sector + cd::kEccStart, 0, cd::kEccBytes);
    }
    const std::uint8_t* sub = frame + cd::kSectorBytes;
    std::memcpy(subcode_.data() + std::size_t{f} * cd::kSubcodeBytes, sub, cd::kSubcodeBytes);
    subcodeZero_ = subcodeZero_ && std::all_of(sub, sub + cd::kSubcodeBytes, [](std::uint8_t b) { return b == 0; });
  }
}

const std::vector<std::uint8_t>& CdHunkEncoder::SubcodeStream(std::uint32_t codec) {
  const bool zstd = codec == kCdZstd;
  std::vector<std::uint8_t>& stream = subcodeZero_ ? zeroSubcodeStream_[zstd] : subcodeStream_[zstd];
  if (subcodeZero_ && !stream.empty()) return stream;
  if (zstd) {
    stream.resize(ZSTD_compressBound(subcode_.size()));
    stream.resize(zstd_->Encode(subcode_.data(), subcode_.size(), stream.data(), stream.size()));
  } else {
    stream.resize(libdeflate_deflate_compress_bound(deflateBest_, subcode_.size()));
    stream.resize(libdeflate_deflate_compress(deflateBest_, subcode_.data(), subcode_.size(), stream.data(),
                                              stream.size()));
  }
  return stream;
}

// cdlz, cdzl and cdzs: bitmap, the base stream's length, the base stream,
// the subcode stream. 0 when it is not shorter than the hunk.
std::size_t CdHunkEncoder::EncodeBased(std::uint32_t codec, std::uint8_t* out) {
  const std::size_t lengthBytes = hunkBytes_ < 65536 ? 2 : 3;
  const std::size_t at = bitmap_.size() + lengthBytes;
  const std::vector<std::uint8_t>& subcode = SubcodeStream(codec);
  if (at + subcode.size() >= hunkBytes_) return 0;
  const std::size_t room = hunkBytes_ - at - subcode.size() - 1;
  std::size_t base = 0;
  if (codec == kCdLzma)
    base = lzma_->Encode(sectors_.data(), sectors_.size(), out + at, room);
  else if (codec == kCdZstd)
    base = zstd_->Encode(sectors_.data(), sectors_.size(), out + at, room);
  else
    base = libdeflate_deflate_compress(deflate_, sectors_.data(), sectors_.size(), out + at, room);
  if (base == 0 || base >> (8 * lengthBytes) != 0) return 0;
  std::memcpy(out, bitmap_.data(), bitmap_.size());
  for (std::size_t k = 0; k < lengthBytes; ++k)
    out[bitmap_.size() + k] = static_cast<std::uint8_t>(base >> (8 * (lengthBytes - 1 - k)));
  std::memcpy(out + at + base, subcode.data(), subcode.size());
  return at + base + subcode.size();
}

// cdfl: the sectors as FLAC frames of big-endian samples (nothing left out),
// then the subcode stream.
std::size_t CdHunkEncoder::EncodeFlac(const std::uint8_t* hunk, std::uint8_t* out) {
  // The block size readers assume: a quarter of the hunk's samples, halved
  // until a frame holds at most one sector's.
  auto block = static_cast<std::uint32_t>(sectors_.size() / 4);
  while (block > cd::kSectorBytes) block /= 2;
  if (!flac_->Encode(hunk, frames_, block, plan_.flacLevel)) return 0;
  const std::vector<std::uint8_t>& subcode = SubcodeStream(kCdFlac);
  const std::size_t total = flac_->out.size() + subcode.size();
  if (total >= hunkBytes_) return 0;
  std::memcpy(out, flac_->out.data(), flac_->out.size());
  std::memcpy(out + flac_->out.size(), subcode.data(), subcode.size());
  return total;
}

EncodedHunk CdHunkEncoder::Encode(const std::uint8_t* hunk, std::uint32_t audioFrames, std::uint8_t* out) {
  EncodedHunk result = StoredHunk(hunk, hunkBytes_);
  Split(hunk);
  const auto slotOf = [&](std::uint32_t codec) {
    for (std::size_t slot = 0; slot < codecs_.size(); ++slot)
      if (codecs_[slot] == codec) return static_cast<int>(slot);
    return -1;
  };
  const auto keep = [&](int slot, std::size_t length) {
    // Strictly smaller wins; a tie keeps the earlier slot.
    if (slot < 0 || length == 0 || length > result.length || (length == result.length && slot > result.type)) return;
    std::memcpy(out, candidate_.data(), length);
    result.type = static_cast<std::uint8_t>(slot);
    result.length = length;
  };
  const int deflateSlot = slotOf(kCdZlib);
  const int lzmaSlot = slotOf(kCdLzma);
  const int flacSlot = slotOf(kCdFlac);
  // Each codec is tried where it may win, as a quick look tells:
  // - audio as FLAC; as deflate and lzma too only where LZ4 (its window the
  //   whole hunk) packs it smaller than FLAC does (made-up or repeated
  //   sound), as music never is;
  // - data as deflate first; where deflate packs it to little (packed
  //   files), lzma would not do much better and is not tried.
  bool tryLz = true;
  if (flacSlot >= 0 && audioFrames > 0) {
    const std::size_t flac = EncodeFlac(hunk, candidate_.data());
    keep(flacSlot, flac);
    if (audioFrames == frames_ && flac > 0) {
      const int packed = LZ4_compress_default(reinterpret_cast<const char*>(sectors_.data()),
                                              reinterpret_cast<char*>(lz4_.data()), static_cast<int>(sectors_.size()),
                                              static_cast<int>(lz4_.size()));
      tryLz = packed > 0 && static_cast<std::size_t>(packed) < flac;
    }
  }
  if (!tryLz) return result;
  std::size_t deflated = 0;
  if (deflateSlot >= 0) {
    deflated = EncodeBased(kCdZlib, candidate_.data());
    keep(deflateSlot, deflated);
  }
  if (lzmaSlot >= 0 && (deflateSlot < 0 || (deflated > 0 && deflated <= hunkBytes_ - hunkBytes_ / plan_.lzmaSkipDivisor)))
    keep(lzmaSlot, EncodeBased(kCdLzma, candidate_.data()));
  keep(slotOf(kCdZstd), zstd_ ? EncodeBased(kCdZstd, candidate_.data()) : 0);
  return result;
}

}  // namespace tarvik::chd
