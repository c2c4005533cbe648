// A disc as its tracks. Every image Tarvik reads is a disc: an ISO, a CSO, a
// ZSO and a DVD CHD are one data track of 2048-byte sectors; a CUE/BIN set
// and a CD-mode CHD are up to 99 tracks of raw or cooked CD sectors.
//
// A reader hands the disc back as a stream of units. For a disc of 2048-byte
// sectors a unit is a sector; for a CD a unit is a 2448-byte frame as a
// CD-mode CHD stores it: the sector's bytes as its track file holds them
// (audio samples big-endian), zeros up to 2448, and every track followed by
// zero frames up to a multiple of four.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik {

enum class TrackType { Mode1, Mode1Raw, Mode2, Mode2Form1, Mode2Form2, Mode2FormMix, Mode2Raw, Audio };

struct TrackTypeFacts {
  TrackType type;
  std::string_view chdName;  // in a CHD's track metadata: "MODE1_RAW"
  std::string_view cueMode;  // in a cue sheet: "MODE1/2352"
  std::uint32_t sectorBytes;  // in a track file
  // Where a sector's 2048 bytes of user data lie: Mode 1 and Form 1 only
  // (-1: none, or not in every sector).
  int userDataAt;
  // Whether a sector may be a Form 2 one, which holds 2324 bytes of data.
  bool mayBeForm2;
};

const TrackTypeFacts& FactsOf(TrackType type);
// The type a CHD's metadata (`MODE2_RAW`) or a cue's TRACK line
// (`MODE2/2352`, any case) names.
std::optional<TrackType> TrackTypeOfChdName(std::string_view name);
std::optional<TrackType> TrackTypeOfCueMode(std::string_view mode);

struct Track {
  int number = 1;
  TrackType type = TrackType::Mode1;
  // Frames the track stores, a pregap taken from its file included.
  std::uint64_t frames = 0;
  // Frames before INDEX 01: stored as the first of `frames` when
  // `pregapStored`, otherwise a gap on the disc that no file holds.
  std::uint32_t pregap = 0;
  bool pregapStored = false;
  std::uint32_t postgap = 0;
  // Where its first frame lies in the disc's stream of units.
  std::uint64_t firstUnit = 0;
  // Where its bytes come from, for a disc read from track files (a CUE/BIN
  // set): the file and the byte its first frame starts at.
  std::string file;
  std::uint64_t fileOffset = 0;

  const TrackTypeFacts& Facts() const { return FactsOf(type); }
  // The bytes its track file holds.
  std::uint64_t FileBytes() const { return frames * Facts().sectorBytes; }
};

struct Disc {
  // 2048 for a disc of 2048-byte sectors read as they are; cd::kFrameBytes
  // for a CD's frames.
  std::uint32_t unitBytes = 2048;
  std::vector<Track> tracks;

  bool IsCd() const { return unitBytes != 2048; }
  // Whether a CHD of it is a CD CHD as it stands: a CD of raw sectors or
  // several tracks (one track of 2048-byte sectors alone makes a DVD CHD,
  // unless a CD CHD is asked for).
  bool KeptACdInChd() const {
    return IsCd() && (tracks.size() != 1 || tracks[0].Facts().sectorBytes != 2048);
  }
  // Whether the disc is one data track whose every sector holds 2048 bytes
  // of user data, as far as its track types tell (a MODE2_RAW track may
  // still hold Form 2 sectors, found as they are read).
  bool IsOneDataTrack() const;
  // Why the disc cannot become an ISO (an audio track, several tracks, Form
  // 2 sectors); empty when it can.
  std::string WhyNotOneDataTrack() const;
  // The bytes of user data the one data track holds.
  std::uint64_t UserDataBytes() const;
  // The bytes its tracks' files hold, together: a CUE/BIN set's track files.
  std::uint64_t TrackFileBytes() const;

  // One track of `bytes / 2048` sectors: an ISO, a CSO, a ZSO, a DVD CHD.
  static Disc OfSectors(std::uint64_t bytes);
};

// Frames a track is followed by in a CHD, up to a multiple of four.
inline std::uint64_t PaddingFrames(std::uint64_t frames) { return (4 - frames % 4) % 4; }

// The CHD track metadata text of `track` (CHT2, without its NUL):
// "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:303 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0".
std::string TrackMetadataText(const Track& track);

}  // namespace tarvik
