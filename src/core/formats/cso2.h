// CSO v2: each block the shorter of deflate and LZ4HC. Bit 31 marks LZ4; a span of
// at least a block means stored. Version 2, header-size field 24. Written only on request.
#pragma once

#include "core/formats/cso_image.h"
#include "core/formats/format_registry.h"

namespace tarvik {

inline constexpr ContainerFormat kCso2{
    ContainerKind::Cso2, "cso2", "", "CSO v2", ".cso", "CISO v2", -1, {'C', 'I', 'S', 'O'}, 2, 24,
    BlockEncoding::Deflate, false, 2048, 2, false, false, true, [](std::uint8_t v) { return v == 2; },
    OpenCsoImage, DescribeCsoImage, MakeCsoImageWriter};

}  // namespace tarvik
