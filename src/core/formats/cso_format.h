// The CSO v1 container: constants, little-endian helpers and the header record.
//
// A CSO file is a 24-byte header, an index of TotalBlocks + 1 little-endian
// 32-bit entries at offset 24, then the block data. Entry i gives the file
// position of block i shifted right by IndexAlign (bits 0-30) and whether the
// block is stored unchanged (bit 31); the last entry marks the end of the data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace cso {

inline constexpr std::array<std::uint8_t, 4> kMagic = {'C', 'I', 'S', 'O'};
inline constexpr std::size_t kHeaderSize = 24;     // the index starts right after it
inline constexpr std::uint32_t kBlockSize = 2048;  // as written by the compressor
inline constexpr std::uint8_t kVersion = 1;        // as written by the compressor
inline constexpr std::uint32_t kStoredFlag = 0x80000000u;
inline constexpr std::uint32_t kPositionMask = 0x7FFFFFFFu;
inline constexpr std::size_t kIndexEntrySize = 4;
// An index value has 31 bits: every position, the end position included,
// shifted right by IndexAlign, must stay below this.
inline constexpr std::uint64_t kEntryLimit = std::uint64_t{1} << 31;
// Block sizes a reader accepts: powers of two in this range.
inline constexpr std::uint32_t kMinBlockSize = 512;
inline constexpr std::uint32_t kMaxBlockSize = 16 * 1024 * 1024;
inline constexpr std::uint8_t kMaxIndexAlign = 31;

inline std::uint32_t LoadLE32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

inline std::uint64_t LoadLE64(const std::uint8_t* p) {
  return std::uint64_t{LoadLE32(p)} | std::uint64_t{LoadLE32(p + 4)} << 32;
}

inline void StoreLE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline void StoreLE64(std::uint8_t* p, std::uint64_t v) {
  StoreLE32(p, static_cast<std::uint32_t>(v));
  StoreLE32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// The header as fields. A default-constructed header is all zeros, which is
// also what a reader holds for the bytes a short read did not deliver.
struct CsoHeader {
  std::array<std::uint8_t, 4> Magic{};
  std::uint32_t HeaderSize = 0;
  std::uint64_t TotalBytes = 0;
  std::uint32_t BlockSize = 0;
  std::uint8_t Version = 0;
  std::uint8_t IndexAlign = 0;
  std::array<std::uint8_t, 2> Reserved{};
};

using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;

HeaderBytes EncodeHeader(const CsoHeader& header);
CsoHeader DecodeHeader(const HeaderBytes& bytes);

// The header the compressor writes for an image of `totalBytes` (whole
// sectors, the last one padded with zeros): HeaderSize 0, BlockSize
// `blockSize` (2048 unless asked), Version 1, IndexAlign `indexAlign`.
CsoHeader MakeCompressionHeader(std::uint64_t totalBytes, std::uint8_t indexAlign = 0,
                                std::uint32_t blockSize = kBlockSize);

// Blocks in an image: totalBytes / blockSize rounded up, a last partial
// block counted (the index has one entry for it). blockSize must not be 0.
std::uint64_t TotalBlocksOf(std::uint64_t totalBytes, std::uint32_t blockSize);

// `position` rounded up to a multiple of 2^shift.
inline std::uint64_t AlignUp(std::uint64_t position, unsigned shift) {
  const std::uint64_t unit = std::uint64_t{1} << shift;
  return (position + unit - 1) & ~(unit - 1);
}

// The smallest index alignment shift with which every position of a CSO
// image of `totalBlocks` blocks of `blockSize` fits an index entry below
// `entryLimit`, even with every block stored and padded: 0 for every image
// whose CSO file cannot reach 2 GiB.
std::uint8_t AlignmentShiftFor(std::uint64_t totalBlocks, std::uint64_t entryLimit = kEntryLimit,
                               std::uint32_t blockSize = kBlockSize);

// The index travels as little-endian bytes; in memory it is host-order words.
// These convert `count` entries between the two in place.
void IndexToLittleEndian(std::uint32_t* entries, std::size_t count);
void IndexFromLittleEndian(std::uint32_t* entries, std::size_t count);

}  // namespace cso
