/*
 * Converts the header record and the index between host values and their little-endian file form,
 * and does the arithmetic that sizes an image. A block count from TotalBlocksOf feeds
 * AlignmentShiftFor, whose shift then goes into the header. Nothing here keeps state or checks its
 * input.
 */
#include "core/formats/cso_format.h"

#include <cstring>

namespace cso {

HeaderBytes EncodeHeader(const CsoHeader& header) {
  HeaderBytes bytes{};
  std::memcpy(bytes.data(), header.Magic.data(), 4);
  StoreLE32(bytes.data() + 4, header.HeaderSize);
  StoreLE64(bytes.data() + 8, header.TotalBytes);
  StoreLE32(bytes.data() + 16, header.BlockSize);
  bytes[20] = header.Version;
  bytes[21] = header.IndexAlign;
  bytes[22] = header.Reserved[0];
  bytes[23] = header.Reserved[1];
  return bytes;
}

CsoHeader DecodeHeader(const HeaderBytes& bytes) {
  CsoHeader header;
  std::memcpy(header.Magic.data(), bytes.data(), 4);
  header.HeaderSize = LoadLE32(bytes.data() + 4);
  header.TotalBytes = LoadLE64(bytes.data() + 8);
  header.BlockSize = LoadLE32(bytes.data() + 16);
  header.Version = bytes[20];
  header.IndexAlign = bytes[21];
  header.Reserved = {bytes[22], bytes[23]};
  return header;
}

CsoHeader MakeCompressionHeader(std::uint64_t totalBytes, std::uint8_t indexAlign, std::uint32_t blockSize) {
  CsoHeader header;
  header.Magic = kMagic;
  header.HeaderSize = 0;
  header.TotalBytes = totalBytes;
  header.BlockSize = blockSize;
  header.Version = kVersion;
  header.IndexAlign = indexAlign;
  return header;
}

// Rounding up by the remainder cannot wrap, as adding blockSize - 1 first could for a huge
// TotalBytes. 4097 bytes in 2048-byte blocks give 2 + 1 = 3.
std::uint64_t TotalBlocksOf(std::uint64_t totalBytes, std::uint32_t blockSize) {
  return totalBytes / blockSize + (totalBytes % blockSize != 0 ? 1 : 0);
}

std::uint8_t AlignmentShiftFor(std::uint64_t totalBlocks, std::uint64_t entryLimit, std::uint32_t blockSize) {
  const std::uint64_t frame = kHeaderSize + kIndexEntrySize * (totalBlocks + 1);
  for (unsigned shift = 0; shift < kMaxIndexAlign; ++shift) {
    // The end position if every block were stored. For 1048576 blocks of 2048 bytes the frame is
    // 4194332 and the end 2151677980: too large unshifted, but 1075838990 at shift 1, which is
    // returned.
    const std::uint64_t end = AlignUp(frame, shift) + totalBlocks * AlignUp(blockSize, shift);
    if ((end >> shift) < entryLimit) return static_cast<std::uint8_t>(shift);
  }
  // Handed back untested when no smaller shift fits.
  return kMaxIndexAlign;
}

void IndexToLittleEndian(std::uint32_t* entries, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t bytes[4];
    StoreLE32(bytes, entries[i]);
    std::memcpy(&entries[i], bytes, 4);
  }
}

void IndexFromLittleEndian(std::uint32_t* entries, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &entries[i], 4);
    entries[i] = LoadLE32(bytes);
  }
}

}  // namespace cso
