// What a source file holds, from one look at its first bytes: what both runs
// check before they touch a destination, and how a refusal names the file.
#pragma once

#include <cstdint>

#include "cso/container_format.h"
#include "platform/file.h"

namespace tarvik {

enum class SourceKind {
  Compressed,   // starts with a CSO or ZSO header (a known magic and version,
                // block size and total size not 0)
  DiscImage,    // a disc's volume descriptor at sector 16 (ISO 9660 "CD001" or UDF "BEA01")
  Unknown,      // neither: any other file, or one too short to tell
};

struct SourceHead {
  SourceKind kind = SourceKind::Unknown;
  bool hasVolumeDescriptor = false;  // sector 16 starts a disc's volume descriptors
  bool containerMagic = false;       // starts with "CISO" or "ZISO", whatever follows
  ContainerKind container = ContainerKind::Cso1;  // for Compressed
};

// Reads the start of `file` (without moving its position) up to sector 16's
// descriptor id. A refusal by the file system raises FileError.
SourceHead LookAtSource(const File& file);

}  // namespace tarvik
