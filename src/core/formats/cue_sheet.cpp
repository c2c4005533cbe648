#include "core/formats/cue_sheet.h"

#include <algorithm>
#include <cctype>

#include "core/formats/cd_sector.h"
#include "core/run_text.h"

namespace tarvik {
namespace {

std::string Upper(std::string_view word) {
  std::string upper(word);
  // The cast matters for bytes above 127: as negative values they would be undefined input to
  // toupper.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// A line's words: spaces and tabs apart, "..." (or '...') one word.
std::vector<std::string> Words(std::string_view line) {
  // FILE "my disc.bin" BINARY gives three words, the name without its quotes. A quote counts only
  // at the start of a word, and an empty pair gives an empty word.
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at == line.size()) break;
    if (line[at] == '"' || line[at] == '\'') {
      const char quote = line[at];
      const std::size_t end = line.find(quote, at + 1);
      // A blank line gives no words either; ReadCueSheet() tells the two apart by looking for
      // anything but spaces and tabs.
      if (end == std::string_view::npos) return {};  // an open quote: no words
      words.emplace_back(line.substr(at + 1, end - at - 1));
      at = end + 1;
      continue;
    }
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    words.emplace_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

std::optional<std::uint64_t> Number(const std::string& word, std::uint64_t most) {
  // Six digits at most keep stoull from overflowing, and digits alone keep out the signs and
  // leading spaces it would take. Leading zeros are fine: "007" is 7.
  if (word.empty() || word.size() > 6 || word.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const std::uint64_t n = std::stoull(word);
  return n <= most ? std::optional(n) : std::nullopt;
}

// "mm:ss:ff", seconds below 60 and frames below 75.
std::optional<std::uint64_t> Time(const std::string& word) {
  // If there is no first colon, the second search starts at npos and finds nothing either.
  // "02:10:05" gives (2 * 60 + 10) * 75 + 5 = 9755. A third colon ends up in the frames part,
  // where Number() refuses it.
  const std::size_t a = word.find(':'), b = word.find(':', a == std::string::npos ? a : a + 1);
  if (a == std::string::npos || b == std::string::npos) return std::nullopt;
  const auto mm = Number(word.substr(0, a), 999);
  const auto ss = Number(word.substr(a + 1, b - a - 1), 59);
  const auto ff = Number(word.substr(b + 1), cd::kFramesPerSecond - 1);
  if (!mm || !ss || !ff) return std::nullopt;
  return (*mm * 60 + *ss) * cd::kFramesPerSecond + *ff;
}

CueReading Refuse(int line, std::string problem) {
  CueReading reading;
  reading.line = line;
  reading.problem = std::move(problem);
  return reading;
}

}  // namespace

// The reverse of Time(): 9755 frames give "02:10:05". Minutes do not roll over into hours, so
// 450000 frames give "100:00:00".
std::string CueTime(std::uint64_t frames) {
  const std::uint64_t seconds = frames / cd::kFramesPerSecond;
  return Format("%02llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                static_cast<unsigned long long>(seconds % 60),
                static_cast<unsigned long long>(frames % cd::kFramesPerSecond));
}

CueReading ReadCueSheet(std::string_view text) {
  // A UTF-8 byte order mark would otherwise stick to the first command, which would then not be
  // recognised.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  CueReading reading;
  CueSheet& sheet = reading.sheet;
  bool singleDensity = false, highDensity = false;
  int number = 0, fileLine = 0;
  for (std::size_t at = 0; at < text.size();) {
    ++number;
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();  // a last line without its newline is a line
    std::string_view line = text.substr(at, end - at);
    // May step one past the end of the text, which the loop's test allows for; a final newline
    // therefore adds no empty line.
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string> words = Words(line);
    if (words.empty()) {
      if (line.find_first_not_of(" \t") != std::string_view::npos) return Refuse(number, "a quote is not closed");
      continue;
    }
    const std::string command = Upper(words[0]);
    // Fetched anew for each line, because adding a track can move the vector's elements.
    CueTrack* track = sheet.tracks.empty() ? nullptr : &sheet.tracks.back();
    if (command == "REM") {
      const std::string rest = words.size() > 1 ? Upper(words[1]) + (words.size() > 2 ? " " + Upper(words[2]) : "") : "";
      // The two area remarks are only noted here. One alone is no ground for refusal; the check
      // after the loop wants both.
      singleDensity = singleDensity || rest == "SINGLE-DENSITY AREA";
      highDensity = highDensity || rest == "HIGH-DENSITY AREA";
      continue;
    }
    // These lines are passed over without a look at their words, and nothing of them is kept.
    if (command == "FLAGS" || command == "CATALOG" || command == "ISRC" || command == "TITLE" || command == "PERFORMER" ||
        command == "SONGWRITER" || command == "CDTEXTFILE")
      continue;
    if (command == "FILE") {
      if (words.size() != 3) return Refuse(number, "a FILE line names a file and its type");
      const std::string type = Upper(words[2]);
      if (type == "WAVE" || type == "AIFF" || type == "MP3" || type == "MOTOROLA")
        return Refuse(number, "its file " + words[1] + " is of type " + type +
                                  ", which Tarvik does not read (only BINARY files of raw sectors)");
      if (type != "BINARY") return Refuse(number, "a FILE of type " + words[2] + " is not a CUE sheet's");
      if (words[1].empty()) return Refuse(number, "a FILE line names no file");
      // The file before this one must have got a track by now. The refusal names that earlier
      // file's line, not the current one; the last file gets the same check after the loop.
      if (!sheet.files.empty() && (sheet.tracks.empty() || sheet.tracks.back().file != sheet.files.size() - 1))
        return Refuse(fileLine, "its file " + sheet.files.back() + " has no track");
      fileLine = number;
      sheet.files.push_back(words[1]);
      continue;
    }
    if (command == "TRACK") {
      if (words.size() != 3) return Refuse(number, "a TRACK line gives a number and a mode");
      if (sheet.files.empty()) return Refuse(number, "a track comes before any FILE line");
      const auto n = Number(words[1], 99);
      if (!n || *n == 0) return Refuse(number, "a track number is 1 to 99, not " + words[1]);
      // Tracks count up from 1 without gaps, so track n always sits at tracks[n - 1].
      if (static_cast<int>(*n) != static_cast<int>(sheet.tracks.size()) + 1)
        return Refuse(number, Format("track %s is out of order: track %zu comes next", words[1].c_str(),
                                     sheet.tracks.size() + 1));
      if (Upper(words[2]) == "CDG")
        return Refuse(number, "track " + words[1] + " is a CD+G track, whose subcode a CUE/BIN set does not hold");
      const std::optional<TrackType> type = TrackTypeOfCueMode(words[2]);
      if (!type) return Refuse(number, "track " + words[1] + " has a mode Tarvik does not read: " + words[2]);
      CueTrack next;
      next.number = static_cast<int>(*n);
      next.type = *type;
      next.file = sheet.files.size() - 1;
      next.line = number;
      sheet.tracks.push_back(next);
      continue;
    }
    // What follows applies to the latest track, so from here on `track` must not be null.
    if (!track) return Refuse(number, Upper(words[0]) == "INDEX" || command == "PREGAP" || command == "POSTGAP"
                                          ? command + " comes before any TRACK line"
                                          : "it is not a line of a CUE sheet: " + words[0]);
    if (command == "INDEX") {
      if (words.size() != 3) return Refuse(number, "an INDEX line gives a number and a time");
      const auto n = Number(words[1], 99);
      const auto time = Time(words[2]);
      if (!n) return Refuse(number, "an index number is 0 to 99, not " + words[1]);
      if (!time) return Refuse(number, "a time is mm:ss:ff (seconds below 60, frames below 75), not " + words[2]);
      // A FILE line between a track and one of its indexes leads here: with INDEX 00 in one file
      // and INDEX 01 in the next, the track would have no single range of frames.
      if (track->file != sheet.files.size() - 1)
        return Refuse(number, Format("track %d has indexes in two files", track->number));
      // Index 2 and up mark points inside a track, which a CHD does not keep.
      if (*n >= 2) continue;
      // Each index may come once, and 00 has to come before 01. Equal times pass the next check
      // and mean a pregap of no frames.
      if ((*n == 0 && (track->index0 || track->index1)) || (*n == 1 && track->index1))
        return Refuse(number, Format("track %d gives index %llu twice or out of order", track->number,
                                     static_cast<unsigned long long>(*n)));
      (*n == 0 ? track->index0 : track->index1) = *time;
      if (track->index0 && track->index1 && *track->index1 < *track->index0)
        return Refuse(number, Format("track %d's index 01 comes before its index 00", track->number));
      continue;
    }
    if (command == "PREGAP" || command == "POSTGAP") {
      // The longest time Time() accepts, 999:59:74, is 4499999 frames, so narrowing it to 32 bits
      // loses nothing.
      const auto time = words.size() == 2 ? Time(words[1]) : std::nullopt;
      if (!time) return Refuse(number, command + " gives a time mm:ss:ff");
      (command == "PREGAP" ? track->pregap : track->postgap) = static_cast<std::uint32_t>(*time);
      continue;
    }
    return Refuse(number, "it is not a line of a CUE sheet: " + words[0]);
  }
  if (singleDensity && highDensity)
    return Refuse(0, "it describes a GD-ROM (a Dreamcast disc), which Tarvik does not read");
  if (sheet.tracks.empty()) return Refuse(0, "it names no track");
  if (sheet.tracks.back().file != sheet.files.size() - 1)
    return Refuse(fileLine, "its file " + sheet.files.back() + " has no track");
  for (const CueTrack& track : sheet.tracks) {
    if (!track.index1) return Refuse(track.line, Format("track %d has no INDEX 01", track.number));
    // An INDEX 00 marks a pregap held in the file, a PREGAP line one that is not, and a track has
    // room for one length. A PREGAP of zero beside an INDEX 00 is let through.
    if (track.index0 && track.pregap > 0)
      return Refuse(track.line, Format("track %d has both a PREGAP line and an INDEX 00", track.number));
  }
  return reading;
}

CueReading LayOutDisc(const CueSheet& sheet, const std::string& folder, Disc& disc,
                      const std::function<std::optional<std::uint64_t>(const std::string&, std::string&)>& sizeOf) {
  // The disc is filled track by track, so after a refusal it may hold the tracks laid out so far;
  // it counts only when the returned problem is empty.
  disc = Disc{};
  disc.unitBytes = cd::kFrameBytes;
  std::uint64_t unit = 0;
  std::vector<std::optional<std::uint64_t>> sizes(sheet.files.size());
  for (std::size_t t = 0; t < sheet.tracks.size(); ++t) {
    const CueTrack& cue = sheet.tracks[t];
    const std::uint32_t sectorBytes = FactsOf(cue.type).sectorBytes;
    const std::string path = sheet.files[cue.file].front() == '/' ? sheet.files[cue.file] : folder + "/" + sheet.files[cue.file];
    // Asked once for each FILE line, at its first track. The sizes are kept for the frame count at
    // the end.
    if (!sizes[cue.file]) {
      std::string why;
      sizes[cue.file] = sizeOf(path, why);
      if (!sizes[cue.file]) return Refuse(cue.line, "its file " + sheet.files[cue.file] + " cannot be read: " + why);
    }
    const std::uint64_t fileBytes = *sizes[cue.file];
    // Every track of a file has sectors of one size, and the file is whole sectors.
    if (fileBytes % sectorBytes != 0)
      return Refuse(cue.line, Format("its file %s is %llu bytes, not whole %u-byte sectors", sheet.files[cue.file].c_str(),
                                     static_cast<unsigned long long>(fileBytes), sectorBytes));
    const bool nextInFile = t + 1 < sheet.tracks.size() && sheet.tracks[t + 1].file == cue.file;
    if (nextInFile && FactsOf(sheet.tracks[t + 1].type).sectorBytes != sectorBytes)
      return Refuse(sheet.tracks[t + 1].line,
                    "its file " + sheet.files[cue.file] + " holds tracks of different sector sizes");
    // A file's first track begins at the file's first frame, whatever its
    // indexes say: frames before its INDEX 00 (or before an INDEX 01 with no
    // INDEX 00) are the track's own. A later track begins at its INDEX 00,
    // else at its INDEX 01, where the track before it ends.
    const bool firstInFile = t == 0 || sheet.tracks[t - 1].file != cue.file;
    const std::uint64_t first = firstInFile ? 0 : cue.index0 ? *cue.index0 : *cue.index1;
    // The end follows the same choice as the next track's start, so no frame falls between them.
    // In a file of 1000 frames where track 2 has INDEX 00 at 600 and INDEX 01 at 750, track 1
    // takes frames 0 to 599 and track 2 takes 600 to 999.
    const std::uint64_t end = nextInFile ? (sheet.tracks[t + 1].index0 ? *sheet.tracks[t + 1].index0
                                                                       : *sheet.tracks[t + 1].index1)
                                         : fileBytes / sectorBytes;
    // Also keeps end - first from wrapping below zero, and catches an empty file, whose end is 0.
    if (*cue.index1 > end || first >= end)
      return Refuse(cue.line, Format("track %d ends before it begins: its indexes lie past %s", cue.number,
                                     nextInFile ? "the next track's" : "the end of its file"));
    Track track;
    track.number = cue.number;
    track.type = cue.type;
    track.frames = end - first;
    if (cue.index0) {
      // These frames are already part of track.frames: 150 in the example above. ReadCueSheet()
      // made sure INDEX 01 is not the earlier one, so the difference cannot wrap. A length from a
      // PREGAP line is only noted and adds no frames.
      track.pregap = static_cast<std::uint32_t>(*cue.index1 - *cue.index0);
      track.pregapStored = true;
    } else {
      track.pregap = cue.pregap;
    }
    track.postgap = cue.postgap;
    track.firstUnit = unit;
    track.file = path;
    track.fileOffset = first * sectorBytes;
    // Padding takes up units but no bytes of the file, so it moves the next track's firstUnit and
    // leaves its fileOffset alone.
    unit += track.frames + PaddingFrames(track.frames);
    disc.tracks.push_back(track);
  }
  // Every frame the files hold is a frame of the disc, and no other: a
  // layout that left one out would lose it when the source is removed.
  std::vector<std::uint64_t> laidOut(sheet.files.size(), 0);
  for (std::size_t t = 0; t < sheet.tracks.size(); ++t) laidOut[sheet.tracks[t].file] += disc.tracks[t].frames;
  for (std::size_t t = 0; t < sheet.tracks.size(); ++t) {
    const std::size_t f = sheet.tracks[t].file;
    // Any track of the file will do for the sector size, since tracks that share a file were held
    // to one size above. The example gives 600 + 400 = 1000 frames, as many as the file holds.
    const std::uint64_t held = *sizes[f] / FactsOf(sheet.tracks[t].type).sectorBytes;
    if (laidOut[f] != held)
      return Refuse(sheet.tracks[t].line, Format("its file %s holds %llu frames, but its tracks lay out %llu",
                                                sheet.files[f].c_str(), static_cast<unsigned long long>(held),
                                                static_cast<unsigned long long>(laidOut[f])));
  }
  return {};
}

}  // namespace tarvik
