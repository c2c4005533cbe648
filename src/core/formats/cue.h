// CUE/BIN sets: a sheet of text and one file of raw sectors per track (or
// one for all). Read as a disc, and written by restoring a CD; never the
// destination of a compression.
#pragma once

#include "core/formats/cue_image.h"
#include "core/formats/format_registry.h"

namespace tarvik {

inline constexpr ContainerFormat kCueBin{
    .kind = ContainerKind::Cue,
    .id = "cue",
    .alias = "",
    .label = "CUE/BIN",
    .extension = ".cue",
    .runName = "CUE/BIN",
    .windowPlace = -1,
    .magic = {0, 0, 0, 0},
    .cso = nullptr,
    .open = OpenCueImage,
    .describe = DescribeCueImage,
    .makeWriter = nullptr,
};

}  // namespace tarvik
