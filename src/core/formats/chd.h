// CHD v5 ("MComprHD"): hunks of lzma, zlib and more, a compressed map at the
// end, the SHA-1 of the image in the header. Read and written as a DVD image
// of 2048-byte sectors, as PPSSPP and PCSX2 take it; for emulators only, so
// offered and never the default.
#pragma once

#include "core/formats/chd_image.h"
#include "core/formats/chd_layout.h"
#include "core/formats/format_registry.h"

namespace tarvik {

inline constexpr ContainerFormat kChd{
    .kind = ContainerKind::Chd,
    .id = "chd",
    .alias = "",
    .label = "CHD",
    .extension = ".chd",
    .runName = "CHD",
    .windowPlace = 2,
    .magic = {'M', 'C', 'o', 'm'},
    .cso = nullptr,
    .open = OpenChdImage,
    .describe = DescribeChdImage,
    .makeWriter = MakeChdImageWriter,
    .largestImage = chd::kLargestImage,
};

}  // namespace tarvik
