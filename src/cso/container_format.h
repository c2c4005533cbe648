// The containers of compressed disc images, described as data: CSO v1, CSO
// v2 and ZSO share one layout (a 24-byte header, an index of little-endian
// 32-bit entries, the blocks) and differ in their magic, their version, the
// header-size value written, which codec an entry's block holds and what
// bit 31 of an entry means. Which one a file is comes from one look at its
// first bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "cso/cso_format.h"

namespace tarvik {

enum class ContainerKind { Cso1, Cso2, Zso };

// What a block's bytes are, once the container's rules have been applied.
enum class BlockEncoding { Stored, Deflate, Lz4 };

struct ContainerFormat {
  ContainerKind kind;
  std::string_view id;     // as scripts see it: "cso1", "cso2", "zso"
  std::string_view label;  // as people read it: "CSO", "CSO v2", "ZSO"
  std::string_view extension;  // of its files: ".cso", ".zso"
  std::array<std::uint8_t, 4> magic;
  std::uint8_t version;        // written; read: see FormatOfHeader()
  std::uint32_t headerSize;    // the header-size field written
  // A block not flagged by bit 31 holds this codec's stream; what bit 31
  // says otherwise:
  BlockEncoding plainEncoding;
  // true: bit 31 means "stored as it is" (CSO v1, ZSO); false: bit 31 means
  // LZ4, and a block is stored when its span is at least the block size
  // (CSO v2).
  bool flagMeansStored;
  // Block sizes written (readers of ZSO and CSO v2 take only 2048).
  std::uint32_t blockSize;
};

inline constexpr ContainerFormat kCso1{ContainerKind::Cso1, "cso1", "CSO", ".cso", {'C', 'I', 'S', 'O'}, 1, 0,
                                       BlockEncoding::Deflate, true, 2048};
inline constexpr ContainerFormat kCso2{ContainerKind::Cso2, "cso2", "CSO v2", ".cso", {'C', 'I', 'S', 'O'}, 2, 24,
                                       BlockEncoding::Deflate, false, 2048};
inline constexpr ContainerFormat kZso{ContainerKind::Zso, "zso", "ZSO", ".zso", {'Z', 'I', 'S', 'O'}, 1, 24,
                                      BlockEncoding::Lz4, true, 2048};

const ContainerFormat& FormatOf(ContainerKind kind);

// The container a header belongs to, from its magic and version: CISO with
// version 0 or 1 is CSO v1, with version 2 CSO v2; ZISO is ZSO. Nothing for
// any other magic or version.
std::optional<ContainerKind> FormatOfHeader(const cso::CsoHeader& header);

// Whether `magic` starts any container's header.
bool IsContainerMagic(const std::array<std::uint8_t, 4>& magic);

// The container named by `id` ("cso", "cso1", "cso2", "zso"), if any.
std::optional<ContainerKind> FormatNamed(std::string_view id);

// Which codec block i's bytes hold, from its entry's bit 31 and, for CSO
// v2, its span.
inline BlockEncoding EncodingOf(const ContainerFormat& format, bool flag, std::uint64_t span,
                                std::uint32_t blockSize) {
  if (format.flagMeansStored) return flag ? BlockEncoding::Stored : format.plainEncoding;
  if (span >= blockSize) return BlockEncoding::Stored;
  return flag ? BlockEncoding::Lz4 : format.plainEncoding;
}

}  // namespace tarvik
