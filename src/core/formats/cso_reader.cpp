#include "core/formats/cso_reader.h"

#include <algorithm>
#include <optional>

namespace tarvik {
namespace {

bool IsPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Entries read at a time: 256 KiB of index, 128 MiB of image in 2048-byte blocks.
constexpr std::uint64_t kWindowEntries = 64 * 1024;

// The fewest bytes a block of `blockSize` bytes can be packed into: deflate
// gives at most 1032 bytes for each byte of its stream (a 258-byte match in
// two bits), LZ4 far fewer; one byte at the least.
std::uint64_t LeastBlockBytes(std::uint32_t blockSize) {
  return std::max<std::uint64_t>(1, blockSize / 1032);
}

}  // namespace

ImageOpenResult CsoReader::Open() {
  const std::optional<std::uint64_t> size = file_.ImageSize();
  if (!size) return ImageOpenResult::NoSize;
  fileBytes_ = *size;
  if (ImageOpenResult result = ReadHeader(); result != ImageOpenResult::Ok) return result;
  if (LoadWindow(0) == 0) return ImageOpenResult::ReadError;
  // The last entry marks the end and nothing else: a flag there is damage
  // where the format says so.
  if (!Format().cso->lastEntryMayBeFlagged && (Entry(totalBlocks_) & cso::kStoredFlag) != 0)
    return ImageOpenResult::FormatError;
  return ImageOpenResult::Ok;
}

ImageOpenResult CsoReader::ReadHeader() {
  cso::HeaderBytes bytes{};  // bytes a short read leaves out stay 0
  if (file_.ReadAt(0, bytes.data(), bytes.size()) == 0) return ImageOpenResult::ReadError;
  header_ = cso::DecodeHeader(bytes);
  const std::optional<ContainerKind> kind = FormatOfHeader(header_);
  if (!kind || header_.BlockSize == 0 || header_.TotalBytes == 0) return ImageOpenResult::FormatError;
  kind_ = *kind;
  if (!IsPowerOfTwo(header_.BlockSize) || header_.BlockSize < cso::kMinBlockSize ||
      header_.BlockSize > cso::kMaxBlockSize || header_.IndexAlign > cso::kMaxIndexAlign)
    return ImageOpenResult::FormatError;
  totalBlocks_ = cso::TotalBlocksOf(header_.TotalBytes, header_.BlockSize);
  // The index and the least bytes each block can be packed into must fit
  // the file, so that nothing sized from the header outgrows what the file
  // can hold. Worked out without the product, which could wrap: blocks the
  // file can hold after the header and the index's closing entry.
  const std::uint64_t frame = cso::kHeaderSize + cso::kIndexEntrySize;
  const std::uint64_t room = fileBytes_ > frame ? fileBytes_ - frame : 0;
  const std::uint64_t lastBlock = cso::kIndexEntrySize + LeastBlockBytes(BlockBytes(totalBlocks_ - 1));
  if (room < lastBlock) return ImageOpenResult::FormatError;
  const std::uint64_t otherBlocks = (room - lastBlock) / (cso::kIndexEntrySize + LeastBlockBytes(header_.BlockSize));
  if (totalBlocks_ - 1 > otherBlocks) return ImageOpenResult::FormatError;
  return ImageOpenResult::Ok;
}

std::size_t CsoReader::LoadWindow(std::uint64_t first) const {
  windowFirst_ = first;
  windowCount_ = std::min<std::uint64_t>(kWindowEntries, totalBlocks_ + 1 - first);
  window_.assign(static_cast<std::size_t>(windowCount_), 0);
  const std::size_t bytesRead = file_.ReadAt(cso::kHeaderSize + cso::kIndexEntrySize * first, window_.data(),
                                             window_.size() * cso::kIndexEntrySize);
  // A partly read last entry keeps its lower bytes as read, like whole ones.
  const std::size_t touched = (bytesRead + cso::kIndexEntrySize - 1) / cso::kIndexEntrySize;
  cso::IndexFromLittleEndian(window_.data(), touched);
  return bytesRead;
}

std::uint32_t CsoReader::Entry(std::uint64_t i) const {
  if (i < windowFirst_ || i >= windowFirst_ + windowCount_) LoadWindow(i);
  return window_[static_cast<std::size_t>(i - windowFirst_)];
}

BlockSpan CsoReader::Locate(std::uint64_t i) const {
  const std::uint32_t entry = Entry(i);
  const std::uint32_t next = Entry(i + 1);
  const unsigned shift = header_.IndexAlign;
  const std::uint64_t start = entry & cso::kPositionMask;
  const std::uint64_t end = next & cso::kPositionMask;
  BlockSpan span;
  span.position = start << shift;
  // A next entry below this one wraps to a length no block can have.
  span.length = end < start ? ~std::uint64_t{0} : (end - start) << shift;
  span.encoding = EncodingOf(Format(), (entry & cso::kStoredFlag) != 0, span.length, header_.BlockSize);
  // A stored block is read as the bytes it restores to, whatever padding
  // follows; a span too short to hold them stays short, and is damage.
  if (span.Stored() && (Format().cso->flagMeansStored || span.length <= MaxStoredLength()))
    span.length = std::min<std::uint64_t>(span.length, BlockBytes(i));
  return span;
}

}  // namespace tarvik
