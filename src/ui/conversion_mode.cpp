/*
 * Builds the table of conversion modes from the container formats, and finds modes in it by
 * position. Each offered format has two neighbouring entries, compression first, and two CD modes
 * close the list. A mode's value is its index, so the order of the entries is what Describe and
 * the lookups by kind rely on.
 */
#include "ui/conversion_mode.h"

#include <algorithm>
#include <vector>

namespace tarvik {
namespace {

// Where `kind`'s modes stand in the list.
int PlaceOf(ContainerKind kind) {
  const ContainerFormat& format = FormatOf(kind);
  // A negative place means the format has no modes of its own. It then borrows the place of the
  // format found by its magic, or else the default format's.
  if (format.windowPlace >= 0) return format.windowPlace;
  const ContainerFormat* sibling = FormatOfMagic(format.magic);
  return sibling && sibling->windowPlace >= 0 ? sibling->windowPlace : DefaultFormat().windowPlace;
}

std::vector<ModeDescription> MakeModes() {
  std::vector<const ContainerFormat*> offered;
  for (const ContainerFormat* format : AllFormats())
    if (format->windowPlace >= 0) offered.push_back(format);
  // The places must run 0, 1, 2 without gaps or repeats, since the lookups by kind compute an
  // index from them: place 1 has to land on entries 2 and 3.
  std::sort(offered.begin(), offered.end(),
            [](const ContainerFormat* a, const ContainerFormat* b) { return a->windowPlace < b->windowPlace; });
  std::vector<ModeDescription> modes;
  for (const ContainerFormat* format : offered) {
    const std::string label(format->label);
    const std::string images = label + " images|*" + std::string(format->extension);
    // Drops the leading dot: ".cso" gives "cso".
    const std::string suffix(format->extension.substr(1));
    // Read before the entry is added, so the size is the new entry's own index.
    const auto mode = [&] { return static_cast<ConversionMode>(modes.size()); };
    modes.push_back({mode(), "ISO -> " + label, "ISO to " + label, true, format->kind, "Disc images|*.iso *.cue", images,
                     suffix});
    modes.push_back({mode(), label + " -> ISO", label + " to ISO", false, format->kind, images, "ISO images|*.iso",
                     "iso"});
  }
  // Last, the CD's own: a CD restored as the CUE/BIN set dumps are kept
  // as, and a set (or a CD CHD) made a CD CHD.
  modes.push_back({static_cast<ConversionMode>(modes.size()), "CHD -> CUE/BIN", "CHD to CUE/BIN", false,
                   ContainerKind::Chd, "CD images|*.chd *.cue", "CUE sheets|*.cue", "cue"});
  // Must stay the last entry, because CueSetMode takes the back of the list.
  modes.push_back({static_cast<ConversionMode>(modes.size()), "CUE/BIN -> CHD", "CUE/BIN to CHD", true,
                   ContainerKind::Chd, "CD images|*.cue *.chd", "CHD images|*.chd", "chd"});
  return modes;
}

}  // namespace

std::span<const ModeDescription> Modes() {
  // Built once on first use and never changed, so spans and references into it stay valid.
  static const std::vector<ModeDescription> modes = MakeModes();
  return modes;
}

const ModeDescription& Describe(ConversionMode mode) {
  const std::span<const ModeDescription> modes = Modes();
  const auto index = static_cast<std::size_t>(mode);
  // A value outside the table gets the first mode.
  return index < modes.size() ? modes[index] : modes[0];
}

ConversionMode CompressionModeFor(ContainerKind kind) { return static_cast<ConversionMode>(2 * PlaceOf(kind)); }

ConversionMode DecompressionModeFor(ContainerKind kind) {
  return static_cast<ConversionMode>(2 * PlaceOf(kind) + 1);
}

ConversionMode CueSetMode() { return Modes().back().mode; }

}  // namespace tarvik
