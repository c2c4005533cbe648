#include "cso/cso_reader.h"

#include "cso/index_io.h"

namespace tarvik {
namespace {

// A buffer size worked out from the header is requested only when it is
// neither 0 nor 2 GiB or more. Worked out in 64 bits, so that a size whose
// 32-bit form would wrap to something small is refused as too large rather
// than given too little room.
bool CanRequest(std::uint64_t bytes) { return bytes != 0 && bytes < (std::uint64_t{1} << 31); }

}  // namespace

CsoOpenResult CsoReader::Open() {
  if (CsoOpenResult result = ReadHeader(); result != CsoOpenResult::Ok) return result;
  if (CsoOpenResult result = AllocateIndex(); result != CsoOpenResult::Ok) return result;
  // The index follows the header bytes just read, without a seek.
  if (ReadIndex(file_, index_.get(), std::size_t(totalBlocks_) + 1) == 0)
    return CsoOpenResult::ReadError;
  return CsoOpenResult::Ok;
}

CsoOpenResult CsoReader::ReadHeader() {
  cso::HeaderBytes bytes{};  // bytes a short read leaves out stay 0
  if (file_.Read(bytes.data(), bytes.size()) == 0) return CsoOpenResult::ReadError;
  header_ = cso::DecodeHeader(bytes);
  if (header_.Magic != cso::kMagic || header_.BlockSize == 0 || header_.TotalBytes == 0)
    return CsoOpenResult::FormatError;
  totalBlocks_ = cso::TotalBlocksOf(header_.TotalBytes, header_.BlockSize);
  return CsoOpenResult::Ok;
}

CsoOpenResult CsoReader::AllocateIndex() {
  const std::uint64_t indexBytes = cso::kIndexEntrySize * (std::int64_t{totalBlocks_} + 1);
  // The block buffers are the run's, but their sizes come from this header:
  // a block size whose buffers cannot be had is refused with the index. A
  // negative block count gives a "size" of 0 or above 2^63 and is refused.
  const bool indexOk = totalBlocks_ >= 0 && CanRequest(indexBytes);
  if (indexOk) index_ = AllocateZeroed<std::uint32_t>(indexBytes / cso::kIndexEntrySize);
  if (!indexOk || !CanRequest(header_.BlockSize) || !CanRequest(MaxStoredLength()))
    return CsoOpenResult::NoMemory;
  return CsoOpenResult::Ok;
}

BlockSpan CsoReader::Locate(std::int32_t i) const {
  // Unsigned 32-bit arithmetic, wrapping as it may: a damaged index gives
  // lengths the run then refuses to read.
  const std::uint32_t entry = index_[i];
  const std::uint32_t shift = header_.IndexAlign % 32u;
  const std::uint32_t start = entry & cso::kPositionMask;
  const std::uint32_t end = index_[i + 1] & cso::kPositionMask;
  BlockSpan span;
  span.stored = (entry & cso::kStoredFlag) != 0;
  const std::uint32_t position = start << shift;
  span.position = position;
  span.reachable = position < (std::uint32_t{1} << 31);
  span.length = span.stored ? header_.BlockSize : static_cast<std::uint32_t>((end - start) << shift);
  return span;
}

}  // namespace tarvik
