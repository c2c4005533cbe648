// A CD of one data track read as the image of 2048-byte sectors it holds:
// what an ISO, a CSO, a ZSO or a DVD CHD is made of, straight from the CD's
// frames, with no ISO written in between.
#pragma once

#include <memory>
#include <string>

#include "core/formats/image_reader.h"

namespace tarvik {

// `image` as 2048-byte sectors: as it is for a disc of such sectors; for a
// CD whose one track is data, each frame's 2048 bytes of user data. Null
// for any other disc, with why in `why` ("it has 2 tracks, audio among
// them, ..."). A Form 2 sector met while reading fails its block.
std::unique_ptr<ImageReader> UserDataOf(std::unique_ptr<ImageReader> image, std::string& why);

}  // namespace tarvik
