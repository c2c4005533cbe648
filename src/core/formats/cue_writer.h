// A CD written as a CUE/BIN set, as dumps lay it out: one .bin a track
// ("NAME (Track 1).bin", two digits from ten tracks up; "NAME.bin" for one
// track) holding its sectors as the disc gives them (audio little-endian
// again), and "NAME.cue" with CRLF lines. Every file is written aside; the
// track files are put in place first and the sheet last, so that a set is
// whole or absent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/disc.h"
#include "core/formats/cd_sector.h"
#include "platform/file.h"

namespace tarvik {

// Hands a CD's stream of frames, in order, to a sink a track's bytes at a
// time: its sectors as its track file holds them, padding left out.
class TrackSplitter {
 public:
  explicit TrackSplitter(const Disc& disc) : disc_(disc) {}
  // `units` frames of the stream from `firstUnit`; `sink(track, bytes,
  // count)` takes each track's bytes.
  template <typename Sink>
  void Feed(const std::uint8_t* frames, std::uint64_t firstUnit, std::uint64_t units, Sink&& sink);

 private:
  const Disc& disc_;
  std::size_t track_ = 0;
  std::uint8_t swapped_[2352];
};

// Whether a destination named `path` is a CUE/BIN set: its name ends in
// ".cue", in any case.
bool IsCueSetName(const std::string& path);

// The set's file names for `disc` written as `sheet` ("Game.cue"): the
// track files in track order, then the sheet.
std::vector<std::string> CueSetNames(const Disc& disc, const std::string& sheet);

// The sheet's text for `disc`, naming `bins` (file names without folders).
std::string CueSheetText(const Disc& disc, const std::vector<std::string>& bins);

class CueBinWriter {
 public:
  // `keepPartial`: the files are written under their names from the start.
  CueBinWriter(const Disc& disc, const std::string& sheet, bool keepPartial);
  void Add(const std::uint8_t* frames, std::uint64_t firstUnit, std::uint64_t units);
  // Writes the sheet, puts the track files in place, then the sheet.
  void Finish(const File& attributesFrom, File::Durability durability);
  void Flush();
  void Close();
  std::uint64_t BytesWritten() const { return written_; }

 private:
  const Disc disc_;
  const std::vector<std::string> names_;
  std::vector<File> bins_;
  File sheet_;
  TrackSplitter splitter_;
  std::uint64_t written_ = 0;
};

template <typename Sink>
void TrackSplitter::Feed(const std::uint8_t* frames, std::uint64_t firstUnit, std::uint64_t units, Sink&& sink) {
  constexpr std::uint32_t kFrame = 2448;
  for (std::uint64_t u = 0; u < units; ++u) {
    const std::uint64_t unit = firstUnit + u;
    while (track_ + 1 < disc_.tracks.size() && disc_.tracks[track_ + 1].firstUnit <= unit) ++track_;
    const Track& track = disc_.tracks[track_];
    if (unit < track.firstUnit || unit - track.firstUnit >= track.frames) continue;  // padding
    const std::uint8_t* frame = frames + u * kFrame;
    const std::uint32_t bytes = track.Facts().sectorBytes;
    if (track.type == TrackType::Audio) {
      cd::SwapSampleBytes(frame, swapped_, bytes);
      frame = swapped_;
    }
    sink(track_, frame, bytes);
  }
}

}  // namespace tarvik
