// The CHD v5 layout ("Compressed Hunks of Data"), as the emulators read it:
// the 124-byte header, metadata entries, the compressed map, and the checks
// that bind them (CRC-16 per hunk and over the map, SHA-1 of the image and of
// the whole). Every integer in the file is big-endian; every bit stream is
// read from the most significant bit of each byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::chd {

inline constexpr std::size_t kHeaderBytes = 124;
inline constexpr std::uint32_t kVersion = 5;
inline constexpr char kMagic[8] = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};

constexpr std::uint32_t FourCC(const char (&tag)[5]) {
  return std::uint32_t(std::uint8_t(tag[0])) << 24 | std::uint32_t(std::uint8_t(tag[1])) << 16 |
         std::uint32_t(std::uint8_t(tag[2])) << 8 | std::uint32_t(std::uint8_t(tag[3]));
}
inline constexpr std::uint32_t kZlib = FourCC("zlib");
inline constexpr std::uint32_t kLzma = FourCC("lzma");
inline constexpr std::uint32_t kHuff = FourCC("huff");
inline constexpr std::uint32_t kFlac = FourCC("flac");
inline constexpr std::uint32_t kZstd = FourCC("zstd");
// The CD codecs: a hunk's sectors and subcode coded apart (lzma, deflate,
// zstd or FLAC for the sectors), sync and parity left out where they can be
// rebuilt.
inline constexpr std::uint32_t kCdLzma = FourCC("cdlz");
inline constexpr std::uint32_t kCdZlib = FourCC("cdzl");
inline constexpr std::uint32_t kCdZstd = FourCC("cdzs");
inline constexpr std::uint32_t kCdFlac = FourCC("cdfl");
inline constexpr bool IsCdCodec(std::uint32_t codec) {
  return codec == kCdLzma || codec == kCdZlib || codec == kCdZstd || codec == kCdFlac;
}
// CD track metadata: text with gaps (CHT2), the older text without (CHTR).
inline constexpr std::uint32_t kCdTrackTag = FourCC("CHT2");
inline constexpr std::uint32_t kOldCdTrackTag = FourCC("CHTR");

// The most hunks a CHD is read or written with: 2^22 hunks of 2048 bytes
// hold 8 GiB, more than the largest disc its readers play (a PS2 dual-layer
// DVD, 8,547,991,552 bytes), and their map takes at most 48 MiB in memory.
inline constexpr std::uint64_t kMaxHunks = std::uint64_t{1} << 22;
inline constexpr std::uint64_t kLargestImage = kMaxHunks * 2048;

// Bounds on the metadata chain walked at opening: each entry once, none
// overlapping another, at most this many and this many bytes (a CD of 99
// tracks has 99 entries of under 100 bytes).
inline constexpr int kMostMetadataEntries = 1024;
inline constexpr std::uint64_t kMostMetadataBytes = std::uint64_t{16} << 20;
inline constexpr std::uint32_t kDvdTag = FourCC("DVD ");

using Sha1Digest = std::array<std::uint8_t, 20>;

// A FourCC as text ("lzma", "DVD "), a character that is not printable as "?".
std::string TagText(std::uint32_t tag);

// SHA-1 over bytes given in pieces (Nettle's).
class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;
  void Add(const std::uint8_t* data, std::size_t size);
  Sha1Digest Finish();  // and starts over
  static Sha1Digest Of(const std::uint8_t* data, std::size_t size);

 private:
  struct State;
  State* state_;
};

// CRC-16/CCITT-FALSE (polynomial 0x1021, start 0xFFFF, not reflected): what
// guards each hunk and the map.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t size, std::uint16_t crc = 0xFFFF);

struct Header {
  std::array<std::uint32_t, 4> codecs{};  // FourCCs, slot 0 first; 0: none
  std::uint64_t logicalBytes = 0;
  std::uint64_t mapOffset = 0;
  std::uint64_t metaOffset = 0;  // 0: no metadata
  std::uint32_t hunkBytes = 0;
  std::uint32_t unitBytes = 0;
  Sha1Digest rawSha1{};
  Sha1Digest overallSha1{};
  Sha1Digest parentSha1{};
};

std::array<std::uint8_t, kHeaderBytes> EncodeHeader(const Header& header);

// One metadata entry as it lies in the file: the 16-byte entry header
// (tag, flags, 24-bit length, next entry's offset) and its payload.
std::vector<std::uint8_t> EncodeMetadata(std::uint32_t tag, std::uint8_t flags, const std::vector<std::uint8_t>& payload,
                                         std::uint64_t next);

// The overall SHA-1: of the raw SHA-1 and, sorted, each checksummed
// metadata entry's tag and payload SHA-1.
struct MetadataChecksum {
  std::uint32_t tag;
  Sha1Digest payloadSha1;
};
Sha1Digest OverallSha1(const Sha1Digest& raw, std::vector<MetadataChecksum> metadata);

// What the map says of one hunk (its 12-byte expanded form).
enum HunkType : std::uint8_t {
  kSlot0 = 0,      // 0-3: compressed with the codec in that slot
  kStored = 4,     // the hunk's bytes as they are
  kSelf = 5,       // the same as an earlier hunk (offset: its number)
  kParent = 6,     // from a parent file
};

// Twelve bytes, as in the map's expanded form: a DVD's map is about 50 MiB.
struct __attribute__((packed, aligned(4))) MapEntry {
  std::uint32_t type : 8 = kStored;
  std::uint32_t length : 24 = 0;  // bytes in the file (types 0-4)
  std::uint64_t offset : 48 = 0;  // file offset, or the hunk referred to
  std::uint64_t crc : 16 = 0;     // CRC-16 of the decoded hunk (types 0-4)
};
static_assert(sizeof(MapEntry) == 12);

// The map as written after the hunks: its 16-byte header and bit stream.
// Hunk payloads of types 0-4 must lie back to back in hunk order from the
// first one's offset.
std::vector<std::uint8_t> EncodeMap(const std::vector<MapEntry>& entries, std::uint32_t hunkBytes);

// The CRC-16 of the expanded map: 12 bytes a hunk, as the map's header holds it.
std::uint16_t MapCrc(const std::vector<MapEntry>& entries);

}  // namespace tarvik::chd
