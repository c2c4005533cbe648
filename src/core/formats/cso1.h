// CSO v1: the format every reader takes. Deflate blocks, bit 31 marks a stored block;
// version 0 or 1, header-size field 0. The default, and the window's first.
#pragma once

#include "core/formats/cso_image.h"
#include "core/formats/format_registry.h"

namespace tarvik {

inline constexpr CsoLayoutRules kCso1Rules{
    .version = 1,
    .headerSize = 0,
    .plainEncoding = BlockEncoding::Deflate,
    .flagMeansStored = true,
    .blockSize = 2048,
    .maxSpanBlocks = 2,
    .lastEntryMayBeFlagged = true,
    .blockLongIsStored = true,
    .weighsLz4 = false,
    .fileMultiple = 1,
    .readsVersion = [](std::uint8_t v) { return v <= 1; },
};

inline constexpr ContainerFormat kCso1{
    .kind = ContainerKind::Cso1,
    .id = "cso1",
    .alias = "cso",
    .label = "CSO",
    .extension = ".cso",
    .runName = "CISO",
    .windowPlace = 0,
    .magic = {'C', 'I', 'S', 'O'},
    .cso = &kCso1Rules,
    .open = OpenCsoImage,
    .describe = DescribeCsoImage,
    .makeWriter = MakeCsoImageWriter,
};

}  // namespace tarvik
