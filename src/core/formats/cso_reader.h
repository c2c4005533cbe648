// Reading a compressed image (CSO v1, CSO v2 or ZSO, told apart by the
// header): its header, its index, and where and how each block lies.
//
// Every size and position that comes from the file is checked here and
// nowhere else: what this reader hands out can be used without further doubt
// (a block's length never exceeds MaxStoredLength(), the index always has
// TotalBlocks() + 1 entries).
//
// The index is read in windows as blocks are asked for, never whole: memory
// stays the same whatever the header claims.
#pragma once

#include <cstdint>
#include <vector>

#include "core/formats/format_registry.h"
#include "core/formats/cso_format.h"
#include "platform/file.h"

namespace tarvik {

// Where one block's bytes lie in the file, and what they hold.
struct BlockSpan {
  std::uint64_t position = 0;
  std::uint64_t length = 0;  // including any alignment padding
  BlockEncoding encoding = BlockEncoding::Stored;
  bool Stored() const { return encoding == BlockEncoding::Stored; }
};

class CsoReader {
 public:
  explicit CsoReader(File& file) : file_(file) {}

  // Reads and checks the header, then the start of the index that follows
  // it. A file without a size (a pipe, a character device) is refused
  // before anything is read from it. A header is refused when it names no container this reader knows
  // (a magic other than CISO or ZISO, a CSO version above 2), its block size is not a power of two from
  // 512 bytes to 16 MiB, its IndexAlign is above 31, or its index and at
  // least one byte for each block do not fit the file (a block device's
  // size counts for an image on one).
  ImageOpenResult Open();

  const cso::CsoHeader& Header() const { return header_; }
  // The container the header names (valid once Open() succeeded).
  const ContainerFormat& Format() const { return FormatOf(kind_); }
  // Blocks in the image, a last partial one included.
  std::uint64_t TotalBlocks() const { return totalBlocks_; }
  // The bytes block i restores to: the block size, or for a last partial
  // block the rest of the image.
  std::uint32_t BlockBytes(std::uint64_t i) const {
    const std::uint64_t tail = header_.TotalBytes % header_.BlockSize;
    return i + 1 == totalBlocks_ && tail != 0 ? static_cast<std::uint32_t>(tail) : header_.BlockSize;
  }
  // The file's size (a block device's, for an image on one).
  std::uint64_t FileBytes() const { return fileBytes_; }
  // The most bytes one block may take in the file, as its format allows.
  std::uint64_t MaxStoredLength() const {
    return Format().cso->maxSpanBlocks * std::uint64_t{header_.BlockSize};
  }
  // Index entry i (0 <= i <= TotalBlocks()); entries past what the file
  // holds read as 0. Entries are best asked for in order.
  std::uint32_t Entry(std::uint64_t i) const;

  // Block i's place, from entries i and i + 1 (0 <= i < TotalBlocks()). A
  // damaged index can give any length; the caller refuses what does not fit.
  BlockSpan Locate(std::uint64_t i) const;

 private:
  ImageOpenResult ReadHeader();
  // Reads the window of entries that starts at `first`; the bytes read.
  std::size_t LoadWindow(std::uint64_t first) const;

  File& file_;
  cso::CsoHeader header_;
  ContainerKind kind_ = ContainerKind::Cso1;
  std::uint64_t totalBlocks_ = 0;
  std::uint64_t fileBytes_ = 0;
  // The entries [windowFirst_, windowFirst_ + windowCount_).
  mutable std::vector<std::uint32_t> window_;
  mutable std::uint64_t windowFirst_ = 0;
  mutable std::uint64_t windowCount_ = 0;
};

}  // namespace tarvik
