/*
 * Makes CSO images in memory. BuildCso writes the header, reserves a zeroed index, then appends
 * each block and patches its position into the index through PutLE32, which also fills the
 * header's multi-byte numbers. Header fields are written unchecked, so tests can make invalid
 * headers too.
 */
#include "cso_builder.h"

#include <lz4.h>

#include <algorithm>
#include <cstring>

namespace tarvik::test {

Bytes Lz4Of(const Bytes& data) {
  // The bound covers incompressible input, whose output can be longer than the data; the excess is
  // cut off below.
  Bytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(out.data()),
                                     static_cast<int>(data.size()), static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

void PutLE32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  // The low byte goes first on any host; at() throws unless the four bytes already exist, so
  // callers size the buffer beforehand.
  for (int k = 0; k < 4; ++k) bytes.at(offset + k) = static_cast<std::uint8_t>(value >> (8 * k));
}

Bytes CsoHeaderBytes(const char magic[4], std::uint64_t totalBytes, std::uint32_t blockSize,
                     std::uint8_t indexAlign, std::uint32_t headerSize, std::uint8_t version) {
  Bytes header(24, 0);
  std::memcpy(header.data(), magic, 4);
  PutLE32(header, 4, headerSize);
  PutLE32(header, 8, static_cast<std::uint32_t>(totalBytes));
  PutLE32(header, 12, static_cast<std::uint32_t>(totalBytes >> 32));
  PutLE32(header, 16, blockSize);
  header[20] = version;
  header[21] = indexAlign;
  return header;
}

Bytes BuildCso(const Bytes& image, const CsoLayout& layout) {
  const std::size_t blocks = (image.size() + layout.blockSize - 1) / layout.blockSize;
  Bytes out = CsoHeaderBytes("CISO", image.size(), layout.blockSize, layout.indexAlign,
                             layout.headerSize, layout.version);
  const std::size_t indexAt = out.size();
  // One entry more than blocks, since a block's length is the gap to the next entry: 4 blocks take
  // 20 bytes, so unaligned data starts at 44.
  out.resize(out.size() + 4 * (blocks + 1), 0);
  const std::size_t alignment = std::size_t{1} << layout.indexAlign;
  auto pad = [&] {
    while (out.size() % alignment != 0) out.push_back(layout.padding);
  };
  pad();
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::size_t size = std::min<std::size_t>(layout.blockSize, image.size() - i * layout.blockSize);
    Bytes block(image.begin() + i * layout.blockSize, image.begin() + i * layout.blockSize + size);
    if (layout.wholeLastBlock) block.resize(layout.blockSize, 0);
    Bytes encoded = layout.encode ? layout.encode(block.data(), block.size()) : Bytes{};
    // The preceding pad() made the position a multiple of the alignment, so the shift loses no
    // bits.
    std::uint32_t entry = static_cast<std::uint32_t>(out.size() >> layout.indexAlign);
    if (encoded.empty()) {
      entry |= 0x80000000u;
      encoded = block;
    }
    PutLE32(out, indexAt + 4 * i, entry);
    out.insert(out.end(), encoded.begin(), encoded.end());
    pad();
  }
  // The closing entry has no flag and marks the end of the last block, padding included.
  PutLE32(out, indexAt + 4 * blocks, static_cast<std::uint32_t>(out.size() >> layout.indexAlign));
  return out;
}

}  // namespace tarvik::test
