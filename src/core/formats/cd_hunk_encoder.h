// Coding the hunks of a CD-mode CHD: each hunk is whole frames of 2448 bytes
// (a sector and its subcode), coded as the CD codecs lay them out: a bitmap
// of the frames whose sync and parity were left out, the sectors' stream
// and the subcode's stream apart (cdlz, cdzl), or the sectors as FLAC
// samples followed by the subcode (cdfl).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/formats/chd_writer.h"

struct libdeflate_compressor;

namespace tarvik::chd {

// What a level tries on each hunk. The codecs the header lists, slot by
// slot, are the ones with a setting here.
struct CdCodecPlan {
  int lzmaPreset = -1;    // cdlz: liblzma's preset 0-9; -1: not used
  int deflateLevel = -1;  // cdzl: libdeflate's level 1-12; -1: not used
  int zstdLevel = -1;     // cdzs: libzstd's level 1-22; -1: not used
  int flacLevel = -1;     // cdfl: libFLAC's level 0-8; -1: not used
  // lzma is not tried where deflate leaves more than the hunk less its
  // 1/lzmaSkipDivisor. A hunk of packed sectors (random bytes) deflates by
  // about a sixth, its zeros alone (sync, parity, subcode), and lzma gains
  // nothing there; a PS1 disc's movie sectors (Form 2, about six bits a
  // byte) deflate by between a fifth and a quarter, and lzma packs them 1-2 %
  // smaller again. At 1/4 a disc shaped like a PS1 game (bench_images ps1)
  // came out 1.9 % larger than chdman's file; at 1/5 the same size, at no
  // cost on the bench CD's packed sectors.
  int lzmaSkipDivisor = 5;

  // The header's codecs in the order chdman lists them: cdlz, cdzl, cdzs,
  // cdfl.
  std::array<std::uint32_t, 4> Codecs() const;
};

// The plan of level 1-9: 1-3 cdzl, 4-9 cdlz and cdzl; with `zstd`, cdzs
// alone; cdfl for audio at every level.
CdCodecPlan CdPlanFor(int level, bool zstd = false);

class CdHunkEncoder {
 public:
  CdHunkEncoder(const CdCodecPlan& plan, std::uint32_t hunkBytes);
  ~CdHunkEncoder();
  CdHunkEncoder(const CdHunkEncoder&) = delete;
  CdHunkEncoder& operator=(const CdHunkEncoder&) = delete;

  // The hunk's smallest stream into `out` (room for the hunk), or stored
  // when none is shorter than the hunk. `audioFrames`: how many of its
  // frames lie in audio tracks (only those are tried as FLAC).
  EncodedHunk Encode(const std::uint8_t* hunk, std::uint32_t audioFrames, std::uint8_t* out);

 private:
  // The base streams' header and sectors (with sync and parity zeroed where
  // they can be rebuilt) and the subcode, for cdlz, cdzl and cdzs.
  void Split(const std::uint8_t* hunk);
  std::size_t EncodeBased(std::uint32_t codec, std::uint8_t* out);
  std::size_t EncodeFlac(const std::uint8_t* hunk, std::uint8_t* out);
  // The subcode stream of the hunk for `codec`: zstd for cdzs, deflate at
  // its best for the others. All zeros (every frame of a CUE/BIN set) is
  // coded once.
  const std::vector<std::uint8_t>& SubcodeStream(std::uint32_t codec);

  const CdCodecPlan plan_;
  const std::array<std::uint32_t, 4> codecs_;
  const std::uint32_t hunkBytes_;
  const std::uint32_t frames_;
  std::unique_ptr<LzmaHunkCodec> lzma_;
  std::unique_ptr<ZstdCoder> zstd_;
  libdeflate_compressor* deflate_ = nullptr;
  libdeflate_compressor* deflateBest_ = nullptr;
  struct Flac;
  std::unique_ptr<Flac> flac_;

  std::vector<std::uint8_t> bitmap_;
  std::vector<std::uint8_t> sectors_;
  std::vector<std::uint8_t> subcode_;
  bool subcodeZero_ = true;
  std::vector<std::uint8_t> subcodeStream_[2];  // deflate, zstd
  std::vector<std::uint8_t> zeroSubcodeStream_[2];
  std::vector<std::uint8_t> candidate_;
  std::vector<std::uint8_t> lz4_;  // a quick look at audio
};

}  // namespace tarvik::chd
