// The words of a library check, as the command line prints them and the
// window's report holds them.
#pragma once

#include <string>

#include "core/disc_list.h"
#include "core/game_id.h"
#include "core/library.h"
#include "core/library_check.h"

namespace tarvik {

// What a disc list says of an image, after its name: "matches: GAME (ROM)",
// "differs from GAME: not the good dump", "not in the list". A CD's match
// names its track count rather than one file.
std::string ListWords(const DiscLookup& found, int tracks);

// The words after "not in the list" for an image whose disc names itself:
// " (SLUS-20123)", " (ULUS-10041, Game Title)"; empty otherwise.
std::string GameWords(const GameIdentity& game);

// "NAME: its name carries the game ID X, but the disc in it is Y (TITLE)"
// for a file named for another game than the disc it holds; empty otherwise.
std::string NameAndDiscLine(const std::string& path, const GameIdentity& game);

// Why an image whose blocks were all read is no sound one: "3 of 40 blocks
// damaged", "every block restores, but the image does not match the SHA-1
// the file holds"; empty for a sound image.
std::string UnsoundWords(const VerifyReport& report);

// "LIST: 812 of 1,204 games, 3 bad dumps, 389 missing; 14 files in no list".
std::string SummaryLine(const ListSummary& summary, std::size_t inNoList);

// One image's line of a saved report: "PATH: matches: GAME (ROM)", "PATH:
// 3 of 40 blocks damaged", "PATH: not in the list (SLUS-20123)".
std::string ReportLine(const LibraryImage& image);

}  // namespace tarvik
