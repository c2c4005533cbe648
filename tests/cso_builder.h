// Builds CSO images in tests, the way other writers may lay them out.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sample_images.h"

namespace tarvik::test {

struct CsoLayout {
  std::uint32_t headerSize = 0;
  std::uint8_t version = 1;
  std::uint8_t indexAlign = 0;
  std::uint32_t blockSize = 2048;
  // Encodes one block; empty means "store it raw".
  std::function<Bytes(const std::uint8_t* block, std::size_t size)> encode;
  // Padding byte between blocks when indexAlign > 0.
  std::uint8_t padding = 0xEE;
  // A last partial block is encoded as a whole block, its rest zeros (as
  // some writers do); otherwise as its own bytes.
  bool wholeLastBlock = false;
};

// A CSO image of `image` laid out as `layout` says: ceil(size / block size)
// blocks, the header's total the image's size.
Bytes BuildCso(const Bytes& image, const CsoLayout& layout);

// A 24-byte header with the given fields.
Bytes CsoHeaderBytes(const char magic[4], std::uint64_t totalBytes, std::uint32_t blockSize,
                     std::uint8_t indexAlign = 0, std::uint32_t headerSize = 0,
                     std::uint8_t version = 1);

void PutLE32(Bytes& bytes, std::size_t offset, std::uint32_t value);

// The LZ4 block of `data` (no frame, no size), as liblz4 makes it.
Bytes Lz4Of(const Bytes& data);

}  // namespace tarvik::test
