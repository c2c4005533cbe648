/*
 * Splits a CD's stream of frames into track files and describes them in a sheet. The constructor
 * derives the names, track files first and the sheet last, and opens them all at once. Add() then
 * passes frames through the splitter, which picks the track whose file takes the bytes. Finish()
 * must follow the last Add(): it writes the sheet and commits the set.
 */
#include "core/formats/cue_writer.h"

#include <filesystem>

#include "core/formats/cue_sheet.h"
#include "core/run_text.h"

namespace tarvik {

bool IsCueSetName(const std::string& path) {
  // A name under four characters leaves `end` empty: the subtraction would wrap and substr() would
  // throw.
  std::string end = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
  for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return end == ".cue";
}

std::vector<std::string> CueSetNames(const Disc& disc, const std::string& sheet) {
  std::string base = sheet;
  if (base.size() > 4 && (base.substr(base.size() - 4) == ".cue" || base.substr(base.size() - 4) == ".CUE"))
    base.resize(base.size() - 4);
  std::vector<std::string> names;
  const bool twoDigits = disc.tracks.size() >= 10;
  for (const Track& track : disc.tracks)
    names.push_back(disc.tracks.size() == 1 ? base + ".bin"
                                           : Format(twoDigits ? "%s (Track %02d).bin" : "%s (Track %d).bin",
                                                    base.c_str(), track.number));
  names.push_back(sheet);
  return names;
}

std::string CueSheetText(const Disc& disc, const std::vector<std::string>& bins) {
  std::string text;
  for (std::size_t t = 0; t < disc.tracks.size(); ++t) {
    const Track& track = disc.tracks[t];
    text += "FILE \"" + bins[t] + "\" BINARY\r\n";
    text += Format("  TRACK %02d %s\r\n", track.number, std::string(track.Facts().cueMode).c_str());
    // A stored pregap opens the track's file, so INDEX 01 lies past it: 150 frames put it at
    // 00:02:00. One not stored becomes a PREGAP line, and the file starts at INDEX 01.
    if (track.pregapStored) {
      text += "    INDEX 00 00:00:00\r\n";
      text += "    INDEX 01 " + CueTime(track.pregap) + "\r\n";
    } else {
      if (track.pregap > 0) text += "    PREGAP " + CueTime(track.pregap) + "\r\n";
      text += "    INDEX 01 00:00:00\r\n";
    }
    if (track.postgap > 0) text += "    POSTGAP " + CueTime(track.postgap) + "\r\n";
  }
  return text;
}

// The splitter keeps a reference, so it is given the member disc_ rather than the argument, which
// may be gone before Add() runs.
CueBinWriter::CueBinWriter(const Disc& disc, const std::string& sheet, bool keepPartial)
    : disc_(disc), names_(CueSetNames(disc, sheet)), splitter_(disc_) {
  const auto open = [keepPartial](const std::string& path) {
    return keepPartial ? File::Create(path) : File::CreateAside(path);
  };
  for (std::size_t t = 0; t < disc_.tracks.size(); ++t) bins_.push_back(open(names_[t]));
  sheet_ = open(names_.back());
}

// Calls must run forward through the stream, since the splitter never steps back to an earlier
// track. Padding frames reach no file and are not counted in written_.
void CueBinWriter::Add(const std::uint8_t* frames, std::uint64_t firstUnit, std::uint64_t units) {
  splitter_.Feed(frames, firstUnit, units, [this](std::size_t track, const std::uint8_t* bytes, std::size_t count) {
    bins_[track].Write(bytes, count);
    written_ += count;
  });
}

void CueBinWriter::Finish(const File& attributesFrom, File::Durability durability) {
  std::vector<std::string> bins;
  for (std::size_t t = 0; t < disc_.tracks.size(); ++t)
    bins.push_back(std::filesystem::path(names_[t]).filename().string());
  const std::string text = CueSheetText(disc_, bins);
  sheet_.Write(text.data(), text.size());
  // The sheet counts too, so BytesWritten() covers the whole set once this has run.
  written_ += text.size();
  for (File& bin : bins_) {
    bin.TakeAttributesFrom(attributesFrom);
    bin.Commit(durability);
  }
  sheet_.TakeAttributesFrom(attributesFrom);
  sheet_.Commit(durability);
}

void CueBinWriter::Flush() {
  for (File& bin : bins_) bin.Flush();
  sheet_.Flush();
}

void CueBinWriter::Close() {
  for (File& bin : bins_) bin.Close();
  sheet_.Close();
}

}  // namespace tarvik
