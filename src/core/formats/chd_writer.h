// Writing a CHD v5 image: the header's place, its metadata entries (`DVD `
// for a DVD, a `CHT2` a track for a CD), the hunks in order (each the smallest of its codecs' streams, stored
// when none is shorter, or a reference to an earlier identical hunk), then the
// map and the real header with both SHA-1s.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/block_codec.h"
#include "core/disc.h"
#include "core/formats/chd_layout.h"
#include "platform/file.h"

namespace tarvik::chd {

// LZMA1 as CHD holds it: a bare range-coder stream (lc 3, lp 0, pb 2), no
// header, no end marker, its dictionary at least the hunk.
class LzmaHunkCodec {
 public:
  explicit LzmaHunkCodec(int preset);
  ~LzmaHunkCodec();
  LzmaHunkCodec(const LzmaHunkCodec&) = delete;
  LzmaHunkCodec& operator=(const LzmaHunkCodec&) = delete;
  // The stream's length in `out` (`room` bytes), or 0 when it does not fit.
  std::size_t Encode(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t room);
  // True when the stream in `packed` gives exactly `size` bytes from all its bytes.
  bool Decode(const std::uint8_t* packed, std::size_t packedBytes, std::uint8_t* out, std::size_t size);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  int preset_;
};

// Zstandard frames of one hunk each, as the `zstd` and `cdzs` codecs hold
// them, at one level.
class ZstdCoder {
 public:
  explicit ZstdCoder(int level);
  ~ZstdCoder();
  ZstdCoder(const ZstdCoder&) = delete;
  ZstdCoder& operator=(const ZstdCoder&) = delete;
  // The frame's length in `out` (`room` bytes), or 0 when it does not fit.
  std::size_t Encode(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t room);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  int level_;
};

// The zstd level of a level 1-9.
int ZstdLevelFor(int level);

// One hunk as coded for the file.
struct EncodedHunk {
  std::uint8_t type = kStored;  // a codec slot, or kStored
  std::size_t length = 0;       // bytes in `out`, or the hunk's size when stored
  std::uint16_t crc = 0;        // of the hunk
  Sha1Digest sha1{};            // of the hunk, to find it again
};

// A hunk before any codec is tried: its checks, to be stored as it is.
EncodedHunk StoredHunk(const std::uint8_t* hunk, std::uint32_t hunkBytes);

// The codecs a writer uses, slot by slot; one per worker.
class HunkEncoder {
 public:
  // `codecs`: FourCCs from slot 0 (lzma, zlib, zstd); zlib at `zlibLevel`
  // 1-9, lzma at `lzmaPreset` 0-9, zstd at `zstdLevel` 1-22.
  HunkEncoder(const std::array<std::uint32_t, 4>& codecs, int zlibLevel, int lzmaPreset, int zstdLevel = 19);
  ~HunkEncoder();
  // The hunk's smallest stream into `out` (room for the hunk), or stored.
  EncodedHunk Encode(const std::uint8_t* hunk, std::uint32_t hunkBytes, std::uint8_t* out);

 private:
  std::array<std::uint32_t, 4> codecs_;
  int lzmaPreset_;
  std::unique_ptr<LzmaHunkCodec> lzma_;
  std::vector<std::uint8_t> spare_;
  std::unique_ptr<BlockCodec> deflate_;  // raw deflate, as CSO's blocks
  int zstdLevel_;
  std::unique_ptr<ZstdCoder> zstd_;
};

// A metadata entry the writer puts before the hunks, checksummed.
struct MetadataEntry {
  std::uint32_t tag;
  std::vector<std::uint8_t> payload;
};

// A DVD's one entry.
std::vector<MetadataEntry> DvdMetadata();
// A CD's: one `CHT2` a track, its text and a NUL.
std::vector<MetadataEntry> CdMetadata(const Disc& disc);

class ChdWriter {
 public:
  ChdWriter(File& file, std::uint64_t logicalBytes, std::uint32_t hunkBytes, std::uint32_t unitBytes,
            const std::array<std::uint32_t, 4>& codecs, std::vector<MetadataEntry> metadata);

  // The header's place and the metadata entries.
  void WriteFrame();
  // The next hunk: its bytes (the part past the image zeros) and as coded
  // in `packed`.
  void AppendHunk(const std::uint8_t* hunk, const std::uint8_t* packed, const EncodedHunk& encoded);
  // The map, then the real header.
  void Finish();
  std::uint64_t WritePosition() const { return writePosition_; }
  // The file's size at its largest, for `hunks` hunks all stored.
  std::uint64_t LargestFileBytes(std::uint64_t hunks) const;

 private:
  // The hunks whose bytes are in the file, found by their SHA-1 (with their
  // CRC-16 beside it): an open-addressed table of 4-byte slots over a list
  // of 24 bytes per hunk, a few tens of MiB for a DVD.
  class StoredHunks {
   public:
    // The earlier hunk with this content, or -1 after recording `hunk` as its holder.
    std::int64_t FindOrAdd(std::uint16_t crc, const Sha1Digest& sha1, std::uint32_t hunk);

   private:
    struct Held {
      Sha1Digest sha1;
      std::uint16_t crc;
      std::uint32_t hunk;
    };
    void Grow();
    std::vector<Held> held_;
    std::vector<std::uint32_t> slots_;  // 1 + an index into held_; 0: empty
  };

  File& file_;
  Header header_;
  std::vector<MapEntry> map_;
  StoredHunks seen_;
  Sha1 raw_;
  std::uint64_t writePosition_ = 0;
  const std::vector<MetadataEntry> metadata_;
  std::uint64_t metadataBytes_ = 0;
};

}  // namespace tarvik::chd
