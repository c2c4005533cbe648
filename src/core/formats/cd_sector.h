// Raw CD sectors of 2352 bytes: the sync pattern, the header's address, the
// EDC and the two Reed-Solomon parity codes (P and Q) that Mode 1 and Mode 2
// Form 1 sectors carry, and where each kind keeps its user data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvik::cd {

inline constexpr std::uint32_t kSectorBytes = 2352;
inline constexpr std::uint32_t kSubcodeBytes = 96;
// A sector and its subcode: one unit of a CD-mode CHD.
inline constexpr std::uint32_t kFrameBytes = kSectorBytes + kSubcodeBytes;
// Absolute time of LBA 0 (00:02:00): the lead-in pregap no file holds.
inline constexpr std::uint32_t kLeadInFrames = 150;
inline constexpr std::uint32_t kFramesPerSecond = 75;

inline constexpr std::uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Where the parity codes lie: P at 2076 (172 bytes), Q at 2248 (104 bytes).
inline constexpr std::size_t kEccStart = 2076;
inline constexpr std::size_t kEccBytes = kSectorBytes - kEccStart;

// The Mode 2 subheader's submode bit of a Form 2 sector.
inline constexpr std::uint8_t kSubmodeForm2 = 0x20;

bool StartsWithSync(const std::uint8_t* sector);

// The CD-ROM EDC: a 32-bit CRC (reflected polynomial 0xD8018001, start 0,
// no final XOR), stored little-endian.
std::uint32_t Edc(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

// Fills P and Q (bytes 2076-2351) of a Mode 1 or Form 1 sector from bytes
// 12-2075; a Mode 2 sector's header counts as zeros.
void FillEcc(std::uint8_t* sector);

// Whether the sector starts with the sync pattern and its P and Q are
// exactly the ones FillEcc() would write: only such a sector may have them
// left out of a CHD and rebuilt on reading.
bool EccIsRebuildable(const std::uint8_t* sector);

// Puts back what a CHD left out of a sector: the sync pattern and P and Q.
void RebuildSyncAndEcc(std::uint8_t* sector);

// Audio samples' bytes swapped pair by pair, `size` bytes from `in` to
// `out`: a track file's little-endian samples to a CHD's big-endian ones,
// and back.
void SwapSampleBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t size);

// The header's address for `lba`: minutes, seconds, frames of LBA + 150 in
// packed BCD, then `mode`.
void WriteHeader(std::uint8_t* sector, std::uint32_t lba, std::uint8_t mode);

}  // namespace tarvik::cd
