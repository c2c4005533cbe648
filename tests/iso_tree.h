// Small ISO 9660 images of a game's files, laid out as mastering tools lay
// them out, and the PARAM.SFO of a PSP game: what the game IDs are read
// from.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sample_images.h"

namespace tarvik::test {

struct IsoEntry {
  std::string path;   // "SYSTEM.CNF", "PSP_GAME/PARAM.SFO": one folder deep at most
  std::string bytes;
};

// An image of `entries` in 2048-byte sectors, filled up to `sectors` with
// `filler` (repeated) after the files.
Bytes IsoTree(const std::vector<IsoEntry>& entries, std::size_t sectors = 64, const Bytes& filler = {});

// A PARAM.SFO holding `strings` (key, value), each a NUL-ended UTF-8 string.
std::string ParamSfo(const std::vector<std::pair<std::string, std::string>>& strings);

// The three files of a PSP disc, or the one of a PS2 disc.
std::vector<IsoEntry> PspGameFiles(const std::string& id, const std::string& title);
std::vector<IsoEntry> Ps2GameFiles(const std::string& bootFile);

}  // namespace tarvik::test
