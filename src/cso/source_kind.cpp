/*
 * Classifies a file by a single read from offset 0, testing for a CSO header before a disc
 * descriptor, so a file with both counts as CSO.
 */
#include "cso/source_kind.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cso/cso_format.h"

namespace tarvik {

SourceHead LookAtSource(const File& file) {
  constexpr std::size_t kDescriptorId = 16 * 2048 + 1;
  // Zero-filled, so a short file leaves zeros after what was read; the size is 32769 + 5 = 32774
  // bytes.
  std::vector<std::uint8_t> head(kDescriptorId + 5);
  const std::size_t got = file.ReadAt(0, head.data(), head.size());
  const std::uint8_t* id = head.data() + kDescriptorId;
  cso::HeaderBytes header{};
  std::copy_n(head.begin(), header.size(), header.begin());
  SourceHead result;
  result.csoMagic = got >= 4 && std::equal(cso::kMagic.begin(), cso::kMagic.end(), head.begin());
  result.hasVolumeDescriptor =
      got == head.size() && (std::memcmp(id, "CD001", 5) == 0 || std::memcmp(id, "BEA01", 5) == 0);
  if (got >= header.size() && cso::ReadsAsCso(cso::DecodeHeader(header)))
    result.kind = SourceKind::Cso;
  else if (result.hasVolumeDescriptor)
    result.kind = SourceKind::DiscImage;
  return result;
}

}  // namespace tarvik
