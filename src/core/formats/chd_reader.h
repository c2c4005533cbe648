// Reading a CHD v5 image: of 2048-byte sectors (a DVD, or a raw image as
// `chdman createraw` makes it), or of a CD's 2448-byte frames with its track
// list (`chdman createcd`): the header and its checks, the metadata chain,
// the map (decoded whole and checked against its CRC), and each hunk,
// decoded (a CD's sync and parity rebuilt where the hunk says so) and
// checked against its CRC-16. What is neither, or needs a parent, is refused
// at Open() with what the file is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/block_codec.h"
#include "core/disc.h"
#include "core/formats/chd_layout.h"
#include "core/formats/chd_writer.h"
#include "platform/file.h"

namespace tarvik::chd {

enum class OpenResult {
  Ok,
  NotChd,        // no CHD magic
  OldVersion,    // v1-v4
  Unsupported,   // another version, or a header length that is not v5's
  NeedsParent,   // a parent SHA-1: the file cannot be read alone
  GdRom,         // GD-ROM metadata, or the oldest binary CD track list
  HardDisk,      // hard-disk metadata
  NotSectors,    // a unit size other than 2048 (2448 for a CD)
  UnknownCodec,  // a codec this reader does not know
  Damaged,       // what the header, metadata or map says does not hold together
};

struct HunkResult {
  bool ok = true;
  std::string what;       // what is wrong with the hunk, in words
  bool cutShort = false;  // the file ends before its bytes do
};

class ChdReader {
 public:
  explicit ChdReader(File& file);
  ~ChdReader();

  // Reads and checks the header, the metadata and the map. On anything but
  // Ok, Problem() says what in a few words.
  OpenResult Open();
  const std::string& Problem() const { return problem_; }
  unsigned Version() const { return version_; }

  const Header& Head() const { return header_; }
  // The disc the file holds: one track of 2048-byte sectors, or a CD's
  // tracks from its metadata.
  const Disc& TheDisc() const { return disc_; }
  // Whether the file holds SHA-1s at all (the uncompressed layout does not).
  bool StoresSha1() const { return header_.rawSha1 != Sha1Digest{} || header_.overallSha1 != Sha1Digest{}; }
  std::uint64_t HunkCount() const { return map_.size(); }
  const MapEntry& Entry(std::uint64_t i) const { return map_[static_cast<std::size_t>(i)]; }
  std::uint64_t FileBytes() const { return fileBytes_; }
  // The metadata tags in chain order.
  const std::vector<std::uint32_t>& Tags() const { return tags_; }
  // A hard-disk CHD of 2048-byte sectors (chdman createhd -ss 2048 of a
  // DVD), read as the DVD it holds.
  bool HardDiskOfDvdSectors() const { return hardDiskOfDvdSectors_; }
  // The checksummed metadata, for the overall SHA-1.
  const std::vector<MetadataChecksum>& Checksummed() const { return checksummed_; }

  // Decodes hunk i into `out` (room for a hunk) from the file, a reference
  // followed to the hunk it names; checks its CRC-16.
  HunkResult ReadHunk(std::uint64_t i, std::uint8_t* out);

  // Where hunk i's bytes lie: its own entry, or for a reference the entry of
  // the earlier hunk it names. Not ok for a reference that names no earlier
  // hunk with data, or an entry whose bytes cannot be in the file.
  HunkResult Locate(std::uint64_t i, MapEntry& data) const;
  // Decodes the `data.length` bytes at `packed`, of a hunk whose entry is
  // `data`, into `out` (room for a hunk) with `codecs`, and checks its
  // CRC-16. Safe on several threads at once, each with its own codecs.
  // The decoders one thread uses, kept from hunk to hunk.
  class Codecs {
   public:
    LzmaHunkCodec lzma{9};
    std::unique_ptr<BlockCodec> deflate = MakeDeflateCodec(9);  // raw deflate, as CSO's blocks
    // A CD hunk's sectors and subcode, decoded apart before they are put together.
    std::vector<std::uint8_t> sectors, subcode;
  };
  HunkResult DecodePacked(const MapEntry& data, const std::uint8_t* packed, std::uint8_t* out, Codecs& codecs) const;
  static std::unique_ptr<Codecs> MakeCodecs();

 private:
  OpenResult Fail(OpenResult result, std::string problem);
  OpenResult ReadMetadata();
  OpenResult ReadMap(std::uint64_t hunks);
  OpenResult ReadFlatMap(std::uint64_t hunks);
  OpenResult ReadTrack(std::uint32_t tag, const std::vector<std::uint8_t>& payload);
  OpenResult CheckTracks();
  bool DecodeCdHunk(std::uint32_t codec, const std::uint8_t* packed, std::size_t packedBytes, std::uint8_t* out,
                    Codecs& codecs) const;

  File& file_;
  Header header_;
  unsigned version_ = 0;
  std::uint64_t fileBytes_ = 0;
  std::vector<MapEntry> map_;
  std::vector<std::uint32_t> tags_;
  bool hardDiskOfDvdSectors_ = false;
  std::vector<MetadataChecksum> checksummed_;
  Disc disc_;
  std::string problem_;
  std::vector<std::uint8_t> packed_;
  std::unique_ptr<Codecs> codecs_;
};

}  // namespace tarvik::chd
