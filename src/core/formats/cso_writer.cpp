#include "core/formats/cso_writer.h"

#include <algorithm>
#include <array>

#include "core/formats/index_io.h"

namespace tarvik {

CsoWriter::CsoWriter(File& file, const cso::CsoHeader& header, std::uint64_t totalBlocks,
                     std::uint64_t entryLimit)
    : file_(file),
      header_(header),
      index_(static_cast<std::size_t>(totalBlocks) + 1, 0),
      shift_(header.IndexAlign),
      entryLimit_(entryLimit) {}

std::uint64_t CsoWriter::LargestFileBytes() const {
  const std::uint64_t frame = cso::kHeaderSize + cso::kIndexEntrySize * index_.size();
  return cso::AlignUp(frame, shift_) + (index_.size() - 1) * cso::AlignUp(header_.BlockSize, shift_);
}

void CsoWriter::WriteFrame() {
  const cso::HeaderBytes bytes = cso::EncodeHeader(header_);
  file_.Write(bytes.data(), bytes.size());
  WriteIndex(file_, index_);
  writePosition_ = cso::kHeaderSize + cso::kIndexEntrySize * index_.size();
  PadToAlignment();
}

void CsoWriter::PadToAlignment() {
  static constexpr std::array<std::uint8_t, 4096> kZeros{};
  const std::uint64_t aligned = cso::AlignUp(writePosition_, shift_);
  while (writePosition_ < aligned) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kZeros.size(), aligned - writePosition_));
    file_.Write(kZeros.data(), count);
    writePosition_ += count;
  }
}

void CsoWriter::AppendBlock(std::uint64_t i, const std::uint8_t* data, std::size_t length, bool stored) {
  index_[i] = static_cast<std::uint32_t>(writePosition_ >> shift_) | (stored ? cso::kStoredFlag : 0);
  file_.Write(data, length);
  writePosition_ += length;
  PadToAlignment();
}

void CsoWriter::Finish() {
  index_.back() = static_cast<std::uint32_t>(writePosition_ >> shift_);
  file_.Seek(cso::kHeaderSize);
  WriteIndex(file_, index_);
}

}  // namespace tarvik
