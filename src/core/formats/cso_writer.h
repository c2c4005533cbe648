// Writing a CSO image: the header, a zero index to hold the place, the blocks
// in order, and the real index once every block is in. With IndexAlign n
// above 0 every block starts at a multiple of 2^n, the gap filled with zero
// bytes, and the data ends on such a multiple too.
#pragma once

#include <cstdint>
#include <vector>

#include "core/formats/cso_format.h"
#include "platform/file.h"

namespace tarvik {

class CsoWriter {
 public:
  // `entryLimit`: no index entry may reach it (an entry keeps 31 bits
  // beside the stored flag); a correct IndexAlign never gets there.
  // `fileMultiple`: the file is padded with zeros after its last block to a
  // multiple of it (1: not padded).
  CsoWriter(File& file, const cso::CsoHeader& header, std::uint64_t totalBlocks,
            std::uint64_t entryLimit = cso::kEntryLimit, std::uint32_t fileMultiple = 1);

  // The header and an all-zero index at the start of the file.
  void WriteFrame();

  std::uint64_t WritePosition() const { return writePosition_; }
  // The file's size at its largest: every block stored and padded.
  std::uint64_t LargestFileBytes() const;
  // Whether a block of `length` bytes still ends where an entry can point.
  bool Fits(std::size_t length) const {
    return (cso::AlignUp(writePosition_ + length, shift_) >> shift_) < entryLimit_;
  }
  // Writes block i (the next one), pads it to the alignment and records its entry.
  void AppendBlock(std::uint64_t i, const std::uint8_t* data, std::size_t length, bool stored);
  // Records the end of the data, pads the file to its multiple, and writes
  // the real index over the zeros.
  void Finish();

 private:
  void PadTo(std::uint64_t position);
  void PadToAlignment() { PadTo(cso::AlignUp(writePosition_, shift_)); }

  File& file_;
  cso::CsoHeader header_;
  std::vector<std::uint32_t> index_;
  std::uint64_t writePosition_ = 0;
  const unsigned shift_;
  const std::uint64_t entryLimit_;
  const std::uint32_t fileMultiple_;
};

}  // namespace tarvik
