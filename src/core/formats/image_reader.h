// What the runs, verify and recompression ask of a compressed image, whatever
// its format: its size, its blocks, and workers that restore the blocks and
// hand them back in order. Each format's files implement it; OpenImage()
// picks the format from the file's first bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/block_restorer.h"
#include "core/disc.h"
#include "core/formats/format_registry.h"
#include "platform/file.h"

namespace tarvik {

// What a checksum of the whole image, where the file carries one, says of
// the blocks handed back.
enum class WholeImageCheck {
  None,     // the format carries none
  Matches,  // every block was handed back, and they match it
  Differs,  // every block was handed back, and they do not match it
};

class ImageReader {
 public:
  virtual ~ImageReader() = default;

  virtual const ContainerFormat& Format() const = 0;
  // The image the file holds, in bytes.
  virtual std::uint64_t ImageBytes() const = 0;
  // The unit the file's blocks are restored in (a CHD's hunk), and how many
  // there are, a last partial one included.
  virtual std::uint32_t BlockSize() const = 0;
  virtual std::uint64_t TotalBlocks() const = 0;
  // The file's size (a block device's, for an image on one).
  virtual std::uint64_t FileBytes() const = 0;
  // The layout line a decompression logs after its block counts.
  virtual std::string LayoutLine() const = 0;
  // The disc the image is: one track of 2048-byte sectors unless the
  // format says otherwise (a CD's tracks, each block a run of its frames).
  virtual Disc TheDisc() const { return Disc::OfSectors(ImageBytes()); }

  // Workers that read and restore the blocks: up to the first that fails,
  // or every one. The file and the reader must outlive it.
  virtual std::unique_ptr<BlockSource> Restore(unsigned threads, BlockSource::Until until) = 0;

  // Block i alone, read and restored into `out` (room for BlockSize()) on
  // the caller's thread: for a look at a few blocks (a disc's directory)
  // without a pool of workers reading ahead. The bytes it restores to, or
  // nothing with `why` in words when it does not restore. A refusal by the
  // file system raises FileError.
  virtual std::optional<std::size_t> ReadBlock(std::uint64_t i, std::uint8_t* out, std::string& why) = 0;

  // After a BlockSource has handed back every block: whether they match the
  // file's checksum of the whole image.
  virtual WholeImageCheck CheckWhole() const { return WholeImageCheck::None; }
  // The SHA-1 of the image the file holds, for a disc of 2048-byte sectors
  // whose blocks CheckWhole() compares with it: once that says Matches, it
  // is the image's SHA-1 and need not be taken again. Nothing otherwise.
  virtual std::optional<std::array<std::uint8_t, 20>> StoredImageSha1() const { return std::nullopt; }
};

// A file opened as a compressed image, or why it cannot be.
struct ImageOpening {
  ImageOpenResult result = ImageOpenResult::FormatError;
  // The format its first bytes name; null when none does.
  const ContainerFormat* format = nullptr;
  // What the file is, for a refusal its format puts in words ("a CD image
  // (cdlz hunks), not a DVD image"); empty otherwise.
  std::string problem;
  std::unique_ptr<ImageReader> reader;  // set when result is Ok
};

// Opens `file` in the format its first bytes name (CSO's rules for a file
// that names none). A refusal by the file system raises FileError.
ImageOpening OpenImage(File& file);

}  // namespace tarvik
