// Reading a CSO image: its header, its index, and where each block lies.
//
// Every size and position that comes from the file is checked here and
// nowhere else: what this reader hands out can be used without further doubt
// (a block's length never exceeds MaxStoredLength(), the index always has
// TotalBlocks() + 1 entries).
#pragma once

#include <cstdint>

#include "cso/cso_format.h"
#include "cso/heap_array.h"
#include "platform/file.h"

namespace tarvik {

// Why a CSO image cannot be read at all; each is one of the run's boxes.
enum class CsoOpenResult {
  Ok,
  ReadError,    // "File read error.": no header, or no index
  FormatError,  // "CSO file format error.": not a CSO header, or one the file cannot hold
  NoMemory,     // "Cannot allocate memory.": the index cannot be had
};

// Where one block's bytes lie in the file.
struct BlockSpan {
  std::uint64_t position = 0;
  std::uint64_t length = 0;  // including any alignment padding
  bool stored = false;       // flagged as stored unchanged
};

class CsoReader {
 public:
  explicit CsoReader(File& file) : file_(file) {}

  // Reads and checks the header, then reads the index that follows it. A
  // header is refused before any memory is taken for it when its block size
  // is not a power of two from 512 bytes to 16 MiB, its IndexAlign is above
  // 31, or its index would run past the end of the file.
  CsoOpenResult Open();

  const cso::CsoHeader& Header() const { return header_; }
  std::uint64_t TotalBlocks() const { return totalBlocks_; }
  // The most bytes one block may take in the file: two blocks.
  std::uint64_t MaxStoredLength() const { return 2 * std::uint64_t{header_.BlockSize}; }
  std::uint32_t Entry(std::uint64_t i) const { return index_[i]; }

  // Block i's place, from entries i and i + 1 (0 <= i < TotalBlocks()). A
  // damaged index can give any length; the caller refuses what does not fit.
  BlockSpan Locate(std::uint64_t i) const;

 private:
  CsoOpenResult ReadHeader();
  CsoOpenResult AllocateIndex();

  File& file_;
  cso::CsoHeader header_;
  std::uint64_t totalBlocks_ = 0;
  HeapArray<std::uint32_t> index_;
};

}  // namespace tarvik
