// CSO v2: each block the shorter of deflate and LZ4HC. Bit 31 marks LZ4; a span of
// at least a block means stored. Version 2, header-size field 24. Written only on request.
#pragma once

#include "core/formats/cso_image.h"
#include "core/formats/format_registry.h"

namespace tarvik {

inline constexpr CsoLayoutRules kCso2Rules{
    .version = 2,
    .headerSize = 24,
    .plainEncoding = BlockEncoding::Deflate,
    .flagMeansStored = false,
    .blockSize = 2048,
    .maxSpanBlocks = 2,
    .lastEntryMayBeFlagged = false,
    .blockLongIsStored = false,
    .weighsLz4 = true,
    .fileMultiple = 1,
    .readsVersion = [](std::uint8_t v) { return v == 2; },
};

inline constexpr ContainerFormat kCso2{
    .kind = ContainerKind::Cso2,
    .id = "cso2",
    .alias = "",
    .label = "CSO v2",
    .extension = ".cso",
    .runName = "CISO v2",
    .windowPlace = -1,
    .magic = {'C', 'I', 'S', 'O'},
    .cso = &kCso2Rules,
    .open = OpenCsoImage,
    .describe = DescribeCsoImage,
    .makeWriter = MakeCsoImageWriter,
};

}  // namespace tarvik
