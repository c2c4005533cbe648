#include "core/formats/index_io.h"

#include <algorithm>
#include <array>

#include "core/formats/cso_format.h"

namespace tarvik {

void WriteIndex(File& file, const std::vector<std::uint32_t>& index) {
  // Converted in slices so that a large index needs no second copy.
  std::array<std::uint32_t, 4096> slice;
  for (std::size_t first = 0; first < index.size(); first += slice.size()) {
    const std::size_t count = std::min(slice.size(), index.size() - first);
    std::copy_n(index.begin() + static_cast<std::ptrdiff_t>(first), count, slice.begin());
    cso::IndexToLittleEndian(slice.data(), count);
    file.Write(slice.data(), count * cso::kIndexEntrySize);
  }
}

}  // namespace tarvik
