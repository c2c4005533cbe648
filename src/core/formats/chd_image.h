// CHD's side of the image interfaces: its reader behind ImageReader (hunks
// restored on the run's workers, the image's SHA-1 checked as they are handed
// back), its writer behind ImageWriter.
#pragma once

#include <cstdint>
#include <memory>

#include "core/formats/image_reader.h"
#include "core/image_check.h"
#include "core/formats/image_writer.h"

namespace tarvik {

ImageOpening OpenChdImage(File& file);
ImageInfo DescribeChdImage(File& file);

std::unique_ptr<ImageWriter> MakeChdImageWriter(const ContainerFormat& format, File& file, const ImageShape& shape,
                                                int level, const IndexLimits& limits);

}  // namespace tarvik
