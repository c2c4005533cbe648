// The window's directions, named: which way a run goes, in which format,
// and the filters and extensions that go with it. The list comes from the
// registry of formats: each format the window offers gives a compression
// mode and, right after it, a decompression mode.
#pragma once

#include <span>
#include <string>

#include "core/formats/format_registry.h"

namespace tarvik {

// A place in the mode list. The first is compression into the default format.
enum class ConversionMode : int { IsoToCso = 0 };

struct ModeDescription {
  ConversionMode mode;
  std::string listText;           // as the mode list shows it: "ISO -> CSO"
  std::string spokenText;         // as a screen reader says it: "ISO to CSO"
  bool compresses;
  ContainerKind format;           // written (compression) or expected (decompression)
  std::string sourceFilter;       // "Label|pattern" for the open dialog
  std::string destinationFilter;  // for the save dialog
  std::string destinationSuffix;  // without the dot
};

// Every mode, in the list's order.
std::span<const ModeDescription> Modes();
const ModeDescription& Describe(ConversionMode mode);

// The modes that write `kind`, or restore it (a format the window does not
// offer goes with the one that shares its magic: CSO v2 with CSO).
ConversionMode CompressionModeFor(ContainerKind kind);
ConversionMode DecompressionModeFor(ContainerKind kind);

// The mode a CUE/BIN set dropped or opened with the window goes to:
// "CUE/BIN -> CHD", whatever was selected, so that the list shows the mode
// it runs in.
ConversionMode CueSetMode();

}  // namespace tarvik
