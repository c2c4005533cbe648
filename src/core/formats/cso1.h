// CSO v1: the format every reader takes. Deflate blocks, bit 31 marks a stored block;
// version 0 or 1, header-size field 0. The default, and the window's first.
#pragma once

#include "core/formats/cso_image.h"
#include "core/formats/format_registry.h"

namespace tarvik {

inline constexpr ContainerFormat kCso1{
    ContainerKind::Cso1, "cso1", "cso", "CSO", ".cso", "CISO", 0, {'C', 'I', 'S', 'O'}, 1, 0,
    BlockEncoding::Deflate, true, 2048, 2, true, true, false, [](std::uint8_t v) { return v <= 1; },
    OpenCsoImage, DescribeCsoImage, MakeCsoImageWriter};

}  // namespace tarvik
