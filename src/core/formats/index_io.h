// Writing the index from memory (host-order words) into an image file
// (little-endian entries).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file.h"

namespace tarvik {

// Writes every entry of `index` at the file's current position.
void WriteIndex(File& file, const std::vector<std::uint32_t>& index);

}  // namespace tarvik
