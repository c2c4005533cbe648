// The window's directions, named: which way a run goes, in which format,
// and the filters and extensions that go with it.
#pragma once

#include "cso/container_format.h"

namespace tarvik {

// In the mode list's order: the first two as they have always been.
enum class ConversionMode { IsoToCso = 0, CsoToIso = 1, IsoToZso = 2, ZsoToIso = 3 };

struct ModeDescription {
  ConversionMode mode;
  const char* listText;           // as the mode list shows it
  const char* spokenText;         // as a screen reader says it
  bool compresses;
  ContainerKind format;           // written (compression) or expected (decompression)
  const char* sourceFilter;       // "Label|pattern" for the open dialog
  const char* destinationFilter;  // for the save dialog
  const char* destinationSuffix;  // without the dot
};

inline constexpr ModeDescription kModes[] = {
    {ConversionMode::IsoToCso, "ISO -> CSO", "ISO to CSO", true, ContainerKind::Cso1, "ISO images|*.iso", "CSO images|*.cso", "cso"},
    {ConversionMode::CsoToIso, "CSO -> ISO", "CSO to ISO", false, ContainerKind::Cso1, "CSO images|*.cso", "ISO images|*.iso", "iso"},
    {ConversionMode::IsoToZso, "ISO -> ZSO", "ISO to ZSO", true, ContainerKind::Zso, "ISO images|*.iso", "ZSO images|*.zso", "zso"},
    {ConversionMode::ZsoToIso, "ZSO -> ISO", "ZSO to ISO", false, ContainerKind::Zso, "ZSO images|*.zso", "ISO images|*.iso", "iso"},
};

inline const ModeDescription& Describe(ConversionMode mode) { return kModes[static_cast<int>(mode)]; }

}  // namespace tarvik
