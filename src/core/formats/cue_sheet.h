// CUE sheets as dumps write them: FILE, TRACK, INDEX, PREGAP and POSTGAP
// read (keywords in any case, CRLF or LF, a last line without its newline,
// quoted or bare names), the lines a CHD does not keep (FLAGS, CATALOG,
// ISRC, CD-Text, REM) accepted and passed over, and the disc they describe
// laid out from the sizes of their files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/disc.h"

namespace tarvik {

struct CueTrack {
  int number = 0;
  TrackType type = TrackType::Mode1;
  std::size_t file = 0;  // which FILE line it is under
  std::optional<std::uint64_t> index0;  // frames from the start of its file
  std::optional<std::uint64_t> index1;
  std::uint32_t pregap = 0;   // a PREGAP line: frames no file holds
  std::uint32_t postgap = 0;  // a POSTGAP line
  int line = 0;               // of its TRACK line
};

struct CueSheet {
  std::vector<std::string> files;  // as named, relative to the sheet's folder
  std::vector<CueTrack> tracks;
};

// A sheet read, or why not: the line at fault (0: the sheet as a whole)
// and what is wrong, in words.
struct CueReading {
  CueSheet sheet;
  int line = 0;
  std::string problem;  // empty: read
};

CueReading ReadCueSheet(std::string_view text);

// The disc `sheet` describes, its tracks' files found in `folder`, their
// sizes taken by `sizeOf` (nothing for a file that cannot be opened, with
// why in its second argument). Refused, with the line and words, as
// ReadCueSheet() refuses.
CueReading LayOutDisc(const CueSheet& sheet, const std::string& folder, Disc& disc,
                      const std::function<std::optional<std::uint64_t>(const std::string&, std::string&)>& sizeOf);

// Frames as a cue writes them: "mm:ss:ff".
std::string CueTime(std::uint64_t frames);

}  // namespace tarvik
