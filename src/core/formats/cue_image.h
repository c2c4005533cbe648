// A CUE/BIN set read as a disc: the sheet read and laid out, its track files
// opened (read, never written), and their sectors handed back as the frames
// a CD-mode CHD stores, so that every run reads a set as it reads a CD CHD.
#pragma once

#include "core/formats/image_reader.h"
#include "core/image_check.h"

namespace tarvik {

// A cue sheet is read whole; a longer file is no sheet (99 tracks take a
// few KiB).
inline constexpr std::uint64_t kLargestCueSheet = 64 * 1024;

ImageOpening OpenCueImage(File& file);
ImageInfo DescribeCueImage(File& file);

// The bytes of the files `path` stands for: a CUE/BIN set's (a .cue) sheet
// and track files, any other file's own size; 0 when it has none.
std::uint64_t FilesBytesOf(const std::string& path);

}  // namespace tarvik
