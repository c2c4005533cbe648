/*
 * Keeps the facts of each track type in one table and answers from it which type a CHD or cue name
 * means, whether a disc can become an ISO, and how many bytes its tracks take. A track carries
 * only its type, so sector sizes and user data positions are looked up each time. The test for one
 * data track and the reason for refusing a disc are worked out separately and must agree.
 */
#include "core/disc.h"

#include <array>
#include <cctype>

#include "core/run_text.h"

namespace tarvik {
namespace {

// Rows stand in the order of the TrackType enumerators, because FactsOf() indexes by the
// enumerator's value: a type added or moved in one must be in the other too.
constexpr std::array<TrackTypeFacts, 8> kTypes = {{
    {TrackType::Mode1, "MODE1", "MODE1/2048", 2048, 0, false},
    {TrackType::Mode1Raw, "MODE1_RAW", "MODE1/2352", 2352, 16, false},
    {TrackType::Mode2, "MODE2", "MODE2/2336", 2336, -1, true},
    {TrackType::Mode2Form1, "MODE2_FORM1", "MODE2/2048", 2048, 0, false},
    {TrackType::Mode2Form2, "MODE2_FORM2", "MODE2/2324", 2324, -1, true},
    {TrackType::Mode2FormMix, "MODE2_FORM_MIX", "MODE2/2336", 2336, -1, true},
    {TrackType::Mode2Raw, "MODE2_RAW", "MODE2/2352", 2352, 24, true},
    {TrackType::Audio, "AUDIO", "AUDIO", 2352, -1, false},
}};

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

const TrackTypeFacts& FactsOf(TrackType type) { return kTypes[static_cast<std::size_t>(type)]; }

std::optional<TrackType> TrackTypeOfChdName(std::string_view name) {
  for (const TrackTypeFacts& facts : kTypes)
    if (facts.chdName == name) return facts.type;
  return std::nullopt;
}

std::optional<TrackType> TrackTypeOfCueMode(std::string_view mode) {
  // No row carries this cue mode, so it is mapped before the search.
  if (SameWord(mode, "CDI/2352")) return TrackType::Mode2Raw;
  // MODE2/2336 is the formless Mode 2 of a CHD (MODE2), not the mixed form.
  for (const TrackTypeFacts& facts : kTypes)
    if (facts.type != TrackType::Mode2FormMix && SameWord(facts.cueMode, mode)) return facts.type;
  return std::nullopt;
}

bool Disc::IsOneDataTrack() const {
  if (tracks.size() != 1) return false;
  const TrackTypeFacts& facts = tracks[0].Facts();
  return facts.userDataAt >= 0;
}

std::string Disc::WhyNotOneDataTrack() const {
  if (tracks.empty()) return "it has no track";
  if (tracks.size() > 1) {
    for (const Track& track : tracks)
      if (track.type == TrackType::Audio)
        return Format("it has %zu tracks, audio among them, and an ISO holds one data track", tracks.size());
    return Format("it has %zu tracks, and an ISO holds one data track", tracks.size());
  }
  const Track& track = tracks[0];
  if (track.type == TrackType::Audio) return "its track is audio, not data";
  if (track.type == TrackType::Mode2Form2)
    return "its track (MODE2/2324) holds Form 2 sectors of 2324 bytes, which an ISO cannot keep";
  // Audio and Form 2 have returned by now, so of the types without a fixed user data position only
  // Mode2 and Mode2FormMix get here, both of 2336 bytes.
  if (track.Facts().userDataAt < 0)
    return "its track (MODE2/2336) holds Mode 2 sectors of 2336 bytes, which an ISO cannot keep";
  return {};
}

// Counts 2048 bytes a frame whatever the sector size, so it holds only where IsOneDataTrack()
// does: 303 raw frames give 620544.
std::uint64_t Disc::UserDataBytes() const { return tracks.empty() ? 0 : tracks[0].frames * 2048; }

std::uint64_t Disc::TrackFileBytes() const {
  std::uint64_t bytes = 0;
  for (const Track& track : tracks) bytes += track.FileBytes();
  return bytes;
}

// A last partial sector is dropped: 5000 bytes make 2 frames.
Disc Disc::OfSectors(std::uint64_t bytes) {
  Disc disc;
  Track track;
  track.frames = bytes / 2048;
  disc.tracks.push_back(track);
  return disc;
}

std::string TrackMetadataText(const Track& track) {
  // A stored pregap is marked by a V before the track's own type, as in VMODE1_RAW.
  const std::string pregapType =
      track.pregapStored ? "V" + std::string(track.Facts().chdName) : std::string("MODE1");
  return Format("TRACK:%d TYPE:%s SUBTYPE:NONE FRAMES:%llu PREGAP:%u PGTYPE:%s PGSUB:NONE POSTGAP:%u", track.number,
                std::string(track.Facts().chdName).c_str(), static_cast<unsigned long long>(track.frames),
                track.pregap, pregapType.c_str(), track.postgap);
}

}  // namespace tarvik
