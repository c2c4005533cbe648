// CHD v5 ("MComprHD"): hunks of lzma, zlib and more, a compressed map at the
// end, the SHA-1 of the image in the header. Read and written as a DVD image
// of 2048-byte sectors, as PPSSPP and PCSX2 take it; for emulators only, so
// offered and never the default.
#pragma once

#include "core/formats/chd_image.h"
#include "core/formats/format_registry.h"

namespace tarvik {

inline constexpr ContainerFormat kChd{
    ContainerKind::Chd, "chd", "", "CHD", ".chd", "CHD", 2, {'M', 'C', 'o', 'm'}, 5, 124,
    BlockEncoding::Deflate, true, 2048, 1, false, false, false, [](std::uint8_t) { return false; },
    OpenChdImage, DescribeChdImage, MakeChdImageWriter};

}  // namespace tarvik
