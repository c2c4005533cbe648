// What a source file holds, from one look at its first bytes: what both runs
// check before they touch a destination, and how a refusal names the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/failure.h"
#include "core/formats/cso_reader.h"
#include "core/formats/format_registry.h"
#include "platform/file.h"

namespace tarvik {

enum class SourceKind {
  Compressed,   // starts with a compressed image's magic (CSO, ZSO, CHD), whatever its header holds
                // (a damaged one is refused by the reader, not taken as an ISO)
  DiscImage,    // a disc's volume descriptor at sector 16 (ISO 9660 "CD001" or UDF "BEA01")
  RawCdTrack,   // 2352-byte raw CD sectors (a .bin of a CUE/BIN set): starts with the CD sync
                // pattern, whole sectors long; not an image of 2048-byte blocks
  CueSheet,     // the text of a CUE sheet, which names the tracks' .bin files: read as the
                // disc it describes
  Unknown,      // neither: any other file, or one too short to tell
};

struct SourceHead {
  SourceKind kind = SourceKind::Unknown;
  bool hasVolumeDescriptor = false;  // sector 16 starts a disc's volume descriptors
  bool containerMagic = false;       // starts with "CISO" or "ZISO", whatever follows
  // For Compressed: the container its magic and version name (by the magic
  // alone for a version no container has).
  ContainerKind container = ContainerKind::Cso1;
};

// Reads the start of `file` (without moving its position) up to sector 16's
// descriptor id. A refusal by the file system raises FileError.
SourceHead LookAtSource(const File& file);
// The same look at the first `got` bytes of a source of `size` bytes
// (nothing: a size not known), for a source that is no file of its own.
inline constexpr std::size_t kSourceHeadBytes = 16 * 2048 + 6;
SourceHead LookAtSourceBytes(const std::uint8_t* head, std::size_t got, std::optional<std::uint64_t> size);

// Why a compressed image's reader refused `file` (`result`, not Ok): no
// size to read, too short, a damaged header of a compressed image, a disc
// image that is not compressed, or no image at all.
Failure RefusalOf(const File& file, ImageOpenResult result);

}  // namespace tarvik
