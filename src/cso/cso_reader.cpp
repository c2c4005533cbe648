#include "cso/cso_reader.h"

#include <new>

#include "cso/index_io.h"

namespace tarvik {
namespace {

bool IsPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

CsoOpenResult CsoReader::Open() {
  if (CsoOpenResult result = ReadHeader(); result != CsoOpenResult::Ok) return result;
  if (CsoOpenResult result = AllocateIndex(); result != CsoOpenResult::Ok) return result;
  // The index follows the header bytes just read, without a seek.
  if (ReadIndex(file_, index_.get(), static_cast<std::size_t>(totalBlocks_) + 1) == 0)
    return CsoOpenResult::ReadError;
  return CsoOpenResult::Ok;
}

CsoOpenResult CsoReader::ReadHeader() {
  cso::HeaderBytes bytes{};  // bytes a short read leaves out stay 0
  if (file_.Read(bytes.data(), bytes.size()) == 0) return CsoOpenResult::ReadError;
  header_ = cso::DecodeHeader(bytes);
  if (!cso::ReadsAsCso(header_)) return CsoOpenResult::FormatError;
  if (!IsPowerOfTwo(header_.BlockSize) || header_.BlockSize < cso::kMinBlockSize ||
      header_.BlockSize > cso::kMaxBlockSize || header_.IndexAlign > cso::kMaxIndexAlign)
    return CsoOpenResult::FormatError;
  totalBlocks_ = cso::TotalBlocksOf(header_.TotalBytes, header_.BlockSize);
  // The index alone must fit the file. Worked out without the product, which
  // could wrap: entries the file can hold after the header.
  const std::uint64_t fileBytes = file_.Size();
  const std::uint64_t entriesInFile =
      fileBytes > cso::kHeaderSize ? (fileBytes - cso::kHeaderSize) / cso::kIndexEntrySize : 0;
  if (totalBlocks_ + 1 > entriesInFile) return CsoOpenResult::FormatError;
  return CsoOpenResult::Ok;
}

CsoOpenResult CsoReader::AllocateIndex() {
  try {
    index_ = AllocateZeroed<std::uint32_t>(static_cast<std::size_t>(totalBlocks_) + 1);
  } catch (const std::bad_alloc&) {
    return CsoOpenResult::NoMemory;
  }
  return CsoOpenResult::Ok;
}

BlockSpan CsoReader::Locate(std::uint64_t i) const {
  const std::uint32_t entry = index_[i];
  const unsigned shift = header_.IndexAlign;
  const std::uint64_t start = entry & cso::kPositionMask;
  const std::uint64_t end = index_[i + 1] & cso::kPositionMask;
  BlockSpan span;
  span.stored = (entry & cso::kStoredFlag) != 0;
  span.position = start << shift;
  // A next entry below this one wraps to a length no block can have.
  span.length = span.stored ? header_.BlockSize : (end - start) << shift;
  if (!span.stored && end < start) span.length = ~std::uint64_t{0};
  return span;
}

}  // namespace tarvik
