// ZSO: LZ4 blocks in the CSO layout, for the PS2 loader and PCSX2. Bit 31 marks a
// stored block; no block may span more than one block (loaders decode in place).
#pragma once

#include "core/formats/cso_image.h"
#include "core/formats/format_registry.h"

namespace tarvik {

inline constexpr CsoLayoutRules kZsoRules{
    .version = 1,
    .headerSize = 24,
    .plainEncoding = BlockEncoding::Lz4,
    .flagMeansStored = true,
    .blockSize = 2048,
    .maxSpanBlocks = 1,
    .lastEntryMayBeFlagged = false,
    .blockLongIsStored = false,
    .weighsLz4 = false,
    .fileMultiple = 2048,
    .readsVersion = [](std::uint8_t) { return true; },
};

inline constexpr ContainerFormat kZso{
    .kind = ContainerKind::Zso,
    .id = "zso",
    .alias = "",
    .label = "ZSO",
    .extension = ".zso",
    .runName = "ZISO",
    .windowPlace = 1,
    .magic = {'Z', 'I', 'S', 'O'},
    .cso = &kZsoRules,
    .open = OpenCsoImage,
    .describe = DescribeCsoImage,
    .makeWriter = MakeCsoImageWriter,
};

}  // namespace tarvik
