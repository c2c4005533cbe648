// Moving the index between memory (host-order words) and a CSO file
// (little-endian entries).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file.h"

namespace tarvik {

// Writes every entry of `index` at the file's current position.
void WriteIndex(File& file, const std::vector<std::uint32_t>& index);

// Reads up to `count` entries from the file's current position into `index`
// and returns the number of bytes that came. Entries the file did not fill
// keep their value.
std::size_t ReadIndex(File& file, std::uint32_t* index, std::size_t count);

}  // namespace tarvik
