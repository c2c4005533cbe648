/*
 * Maps a header's magic and version, or a text id, to a container kind, and a kind to its constant
 * description; no state is kept.
 */
#include "cso/container_format.h"

namespace tarvik {

const ContainerFormat& FormatOf(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::Cso2: return kCso2;
    case ContainerKind::Zso: return kZso;
    case ContainerKind::Cso1: break;
  }
  // Reached by Cso1 and by a value outside the enumerators, so a reference always comes back.
  return kCso1;
}

std::optional<ContainerKind> FormatOfHeader(const cso::CsoHeader& header) {
  // The magic alone settles ZSO; its version is not checked.
  if (header.Magic == kZso.magic) return ContainerKind::Zso;
  if (header.Magic != kCso1.magic) return std::nullopt;
  if (header.Version <= 1) return ContainerKind::Cso1;
  if (header.Version == 2) return ContainerKind::Cso2;
  // CISO with version 3, say, ends here, though IsContainerMagic accepts its magic.
  return std::nullopt;
}

bool IsContainerMagic(const std::array<std::uint8_t, 4>& magic) {
  return magic == kCso1.magic || magic == kZso.magic;
}

std::optional<ContainerKind> FormatNamed(std::string_view id) {
  // Matching is exact and case-sensitive: "CSO" gives nothing.
  if (id == "cso" || id == "cso1") return ContainerKind::Cso1;
  if (id == "cso2") return ContainerKind::Cso2;
  if (id == "zso") return ContainerKind::Zso;
  return std::nullopt;
}

}  // namespace tarvik
