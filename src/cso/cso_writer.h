// Writing a CSO image: the header, a zero index to hold the place, the blocks
// in order, and the real index once every block is in.
#pragma once

#include <cstdint>
#include <vector>

#include "cso/cso_format.h"
#include "platform/file.h"

namespace tarvik {

class CsoWriter {
 public:
  // `positionLimit`: no block may end at or beyond it (an index entry keeps
  // 31 bits beside the stored flag).
  CsoWriter(File& file, const cso::CsoHeader& header, std::int32_t totalBlocks,
            std::uint64_t positionLimit);

  // The header and an all-zero index at the start of the file.
  void WriteFrame();

  std::uint64_t WritePosition() const { return writePosition_; }
  // Whether a block of `length` bytes still fits below the position limit.
  bool Fits(std::size_t length) const { return writePosition_ + length < positionLimit_; }
  // Writes block i (the next one) and records its entry.
  void AppendBlock(std::int32_t i, const std::uint8_t* data, std::size_t length, bool stored);
  // Records the end of the data and writes the real index over the zeros.
  void Finish();

 private:
  File& file_;
  cso::CsoHeader header_;
  std::vector<std::uint32_t> index_;
  std::uint64_t writePosition_ = 0;
  std::uint64_t positionLimit_;
};

}  // namespace tarvik
