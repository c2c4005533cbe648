// ZSO: LZ4 blocks in the CSO layout, for the PS2 loader and PCSX2. Bit 31 marks a
// stored block; no block may span more than one block (loaders decode in place).
#pragma once

#include "core/formats/cso_image.h"
#include "core/formats/format_registry.h"

namespace tarvik {

inline constexpr ContainerFormat kZso{
    ContainerKind::Zso, "zso", "", "ZSO", ".zso", "ZISO", 1, {'Z', 'I', 'S', 'O'}, 1, 24,
    BlockEncoding::Lz4, true, 2048, 1, false, false, false, [](std::uint8_t) { return true; },
    OpenCsoImage, DescribeCsoImage, MakeCsoImageWriter};

}  // namespace tarvik
