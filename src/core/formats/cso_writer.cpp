/*
 * Lays a CSO image down front to back while collecting the blocks' positions in memory.
 * WriteFrame() comes first, then AppendBlock() for the blocks in order, then Finish(), which goes
 * back to put the real index over the zero one.
 */
#include "core/formats/cso_writer.h"

#include <algorithm>
#include <array>

#include "core/formats/index_io.h"

namespace tarvik {

CsoWriter::CsoWriter(File& file, const cso::CsoHeader& header, std::uint64_t totalBlocks,
                     std::uint64_t entryLimit, std::uint32_t fileMultiple)
    : file_(file),
      header_(header),
      index_(static_cast<std::size_t>(totalBlocks) + 1, 0),
      shift_(header.IndexAlign),
      entryLimit_(entryLimit),
      fileMultiple_(std::max<std::uint32_t>(fileMultiple, 1)) {}

std::uint64_t CsoWriter::LargestFileBytes() const {
  const std::uint64_t frame = cso::kHeaderSize + cso::kIndexEntrySize * index_.size();
  return cso::AlignUp(frame, shift_) + (index_.size() - 1) * cso::AlignUp(header_.BlockSize, shift_) +
         (fileMultiple_ - 1);
}

void CsoWriter::WriteFrame() {
  const cso::HeaderBytes bytes = cso::EncodeHeader(header_);
  file_.Write(bytes.data(), bytes.size());
  WriteIndex(file_, index_);
  writePosition_ = cso::kHeaderSize + cso::kIndexEntrySize * index_.size();
  PadToAlignment();
}

void CsoWriter::PadTo(std::uint64_t position) {
  static constexpr std::array<std::uint8_t, 4096> kZeros{};
  while (writePosition_ < position) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kZeros.size(), position - writePosition_));
    file_.Write(kZeros.data(), count);
    writePosition_ += count;
  }
}

void CsoWriter::AppendBlock(std::uint64_t i, const std::uint8_t* data, std::size_t length, bool stored) {
  // The entry is the position divided by 2^shift_: with shift_ 2, a block at byte 4096 gets 1024.
  // Nothing is lost, because the padding after the index and after each block leaves
  // writePosition_ on such a multiple.
  index_[i] = static_cast<std::uint32_t>(writePosition_ >> shift_) | (stored ? cso::kStoredFlag : 0);
  file_.Write(data, length);
  writePosition_ += length;
  PadToAlignment();
}

void CsoWriter::Finish() {
  // Taken before the padding to fileMultiple_, so that the last block's length, the gap between
  // two entries, leaves that padding out.
  index_.back() = static_cast<std::uint32_t>(writePosition_ >> shift_);
  PadTo((writePosition_ + fileMultiple_ - 1) / fileMultiple_ * fileMultiple_);
  file_.Seek(cso::kHeaderSize);
  WriteIndex(file_, index_);
}

}  // namespace tarvik
