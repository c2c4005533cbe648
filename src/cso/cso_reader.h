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
  FormatError,  // "CSO file format error."
  NoMemory,     // "Cannot allocate memory.": buffer sizes that cannot be had
};

// Where one block's bytes lie in the file.
struct BlockSpan {
  std::uint64_t position = 0;
  std::uint64_t length = 0;  // including any alignment padding
  bool stored = false;       // flagged as stored unchanged
  bool reachable = true;     // false: the position cannot be sought to
};

class CsoReader {
 public:
  explicit CsoReader(File& file) : file_(file) {}

  // Reads and checks the header, sizes the index and the buffers it implies,
  // and reads the index that follows the header.
  CsoOpenResult Open();

  const cso::CsoHeader& Header() const { return header_; }
  std::int32_t TotalBlocks() const { return totalBlocks_; }
  // The most bytes one block may take in the file: two blocks.
  std::uint64_t MaxStoredLength() const { return 2 * std::uint64_t{header_.BlockSize}; }
  std::uint32_t Entry(std::int32_t i) const { return index_[i]; }

  // Block i's place, from entries i and i + 1 (0 <= i < TotalBlocks()).
  BlockSpan Locate(std::int32_t i) const;

 private:
  CsoOpenResult ReadHeader();
  CsoOpenResult AllocateIndex();

  File& file_;
  cso::CsoHeader header_;
  std::int32_t totalBlocks_ = 0;
  HeapArray<std::uint32_t> index_;
};

}  // namespace tarvik
