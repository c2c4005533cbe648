// The CSO layout's side of the image interfaces: CSO v1, CSO v2 and ZSO read
// through CsoReader and the block restorer, written through CsoWriter.
#pragma once

#include <cstdint>
#include <memory>

#include "core/formats/image_reader.h"
#include "core/image_check.h"
#include "core/formats/image_writer.h"

namespace tarvik {

ImageOpening OpenCsoImage(File& file);
ImageInfo DescribeCsoImage(File& file);

std::unique_ptr<ImageWriter> MakeCsoImageWriter(const ContainerFormat& format, File& file, const ImageShape& shape,
                                                int level, const IndexLimits& limits);

}  // namespace tarvik
