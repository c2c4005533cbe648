// A game's own identity, read from inside its image through the disc's ISO
// 9660 directory, whatever the image's format: a PS2 (or PS1) disc's boot
// file as SYSTEM.CNF names it, a PSP disc's UMD_DATA.BIN and
// PSP_GAME/PARAM.SFO. Only the blocks that hold the volume descriptor, the
// folders walked and those files are restored.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tarvik {

struct GameIdentity {
  std::string id;       // "SLUS-20123", "ULUS-10041"; empty when the disc names none
  std::string title;    // PARAM.SFO's TITLE (a PSP disc); empty otherwise
  std::string console;  // "PS2", "PS1", "PSP"; empty with no id
  // What stopped the look, in one line ("a record of its folder at sector
  // 18 is damaged"); empty when the directory read cleanly, whether or not
  // it names a game, and for an image with no ISO 9660 file system at all.
  std::string problem;
  std::uint64_t blocksRead = 0;  // the image's blocks restored for it

  bool Found() const { return !id.empty(); }
};

// Reads 2048-byte sector `sector` of the disc's data into `out`; false with
// `why` set when it cannot be read.
using SectorReader = std::function<bool(std::uint64_t sector, std::uint8_t* out, std::string& why)>;

// The identity of the disc whose sectors `read` gives.
GameIdentity ReadGameIdentity(const SectorReader& read);

// The identity of the image at `path`: an ISO, a CSO, a ZSO, a CHD (DVD or
// CD) or a CUE/BIN set, its first data track for a CD. A file that is no
// image it reads, or whose blocks do not restore, says so in `problem`. A
// refusal by the file system raises FileError.
GameIdentity GameIdentityOf(const std::string& path);

// The game ID a file name carries, in the form ReadGameIdentity gives it
// ("Game [SLUS-20123].iso", "SLUS_201.23.Game.iso", "ULUS10041.cso" all
// give "SLUS-20123" or "ULUS-10041"); empty when it carries none.
std::string GameIdInName(const std::string& name);

}  // namespace tarvik
