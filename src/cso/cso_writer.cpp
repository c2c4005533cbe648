/*
 * Block positions become known only as blocks are written, so call WriteFrame, then AppendBlock
 * for each block in order, then Finish, which seeks back to the index.
 */
#include "cso/cso_writer.h"

#include "cso/index_io.h"

namespace tarvik {

CsoWriter::CsoWriter(File& file, const cso::CsoHeader& header, std::int32_t totalBlocks,
                     std::uint64_t positionLimit)
    : file_(file),
      header_(header),
      index_(static_cast<std::size_t>(totalBlocks) + 1, 0),
      positionLimit_(positionLimit) {}

void CsoWriter::WriteFrame() {
  const cso::HeaderBytes bytes = cso::EncodeHeader(header_);
  file_.Write(bytes.data(), bytes.size());
  WriteIndex(file_, index_);
  writePosition_ = cso::kHeaderSize + cso::kIndexEntrySize * index_.size();
}

void CsoWriter::AppendBlock(std::int32_t i, const std::uint8_t* data, std::size_t length, bool stored) {
  // Ask Fits() first: a position past 31 bits would run into the stored flag.
  index_[i] = static_cast<std::uint32_t>(writePosition_) | (stored ? cso::kStoredFlag : 0);
  file_.Write(data, length);
  writePosition_ += length;
}

void CsoWriter::Finish() {
  // The extra last entry gives the final block an end.
  index_.back() = static_cast<std::uint32_t>(writePosition_);
  file_.Seek(static_cast<std::int32_t>(cso::kHeaderSize));
  WriteIndex(file_, index_);
}

}  // namespace tarvik
