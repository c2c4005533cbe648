#include "core/source_kind.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/formats/cso_format.h"

namespace tarvik {

SourceHead LookAtSource(const File& file) {
  constexpr std::size_t kDescriptorId = 16 * 2048 + 1;
  std::vector<std::uint8_t> head(kDescriptorId + 5);
  const std::size_t got = file.ReadAt(0, head.data(), head.size());
  const std::uint8_t* id = head.data() + kDescriptorId;
  cso::HeaderBytes header{};
  std::copy_n(head.begin(), header.size(), header.begin());
  SourceHead result;
  const cso::CsoHeader fields = cso::DecodeHeader(header);
  const ContainerFormat* byMagic = got >= 4 ? FormatOfMagic(fields.Magic) : nullptr;
  result.containerMagic = byMagic != nullptr;
  const std::optional<ContainerKind> container = FormatOfHeader(fields);
  result.hasVolumeDescriptor =
      got == head.size() && (std::memcmp(id, "CD001", 5) == 0 || std::memcmp(id, "BEA01", 5) == 0);
  // A container's magic is never the start of a disc image: a damaged
  // header is still a compressed image, refused as one.
  if (result.containerMagic) {
    result.kind = SourceKind::Compressed;
    result.container = container ? *container : byMagic->kind;
  }
  else if (result.hasVolumeDescriptor)
    result.kind = SourceKind::DiscImage;
  return result;
}

Failure RefusalOf(const File& file, CsoOpenResult result) {
  switch (result) {
    case CsoOpenResult::NoSize: return Failure::NoSize;
    case CsoOpenResult::ReadError: return Failure::Unreadable;
    case CsoOpenResult::Ok: return Failure::None;
    case CsoOpenResult::FormatError: break;
  }
  if (!file.ImageSize()) return Failure::NoSize;
  const SourceHead head = LookAtSource(file);
  if (head.containerMagic) return Failure::NotCso;
  return head.kind == SourceKind::DiscImage ? Failure::SourceIsIso : Failure::NotAnImage;
}

}  // namespace tarvik
