/*
 * Builds small CD images from formulas, so each run writes identical bytes. Both disc writers take
 * user data from TestDiscUser, wrap it into raw sectors, and collect the bare user data beside
 * them as the matching ISO. The cue sheets describe the layout of those files, so a change to a
 * track's length or mode must be made in both.
 */
#include "cd_fixtures.h"

#include <cstring>

#include "core/formats/cd_sector.h"
#include "core/formats/chd_layout.h"
#include "core/image_hashes.h"

namespace tarvik::test {
namespace {

int Triangle(int n, int period, int amplitude) {
  // Rises from -amplitude to +amplitude over the first half, then falls back. With period 346 and
  // amplitude 12000, n = 0 gives -12000 and n = 173 gives 12000. Multiplying before the integer
  // division keeps the steps fine.
  const int t = n % period, half = period / 2;
  return t < half ? t * 2 * amplitude / half - amplitude : (period - t) * 2 * amplitude / half - amplitude;
}

}  // namespace

Bytes TestDiscUser(std::uint32_t lba) {
  Bytes user(2048, 0);
  if (lba >= 100 && lba < 140) return user;
  char line[80];
  // The line is 56 characters for a six-digit LBA, so 2048 bytes hold 36 copies and the first 32
  // characters of another. n leaves out the terminating zero, so none enters the data.
  const int n = std::snprintf(line, sizeof line, "LBA %06u The quick brown fox jumps over the lazy dog.\n", lba);
  for (std::size_t i = 0; i < user.size(); ++i) user[i] = static_cast<std::uint8_t>(line[i % n]);
  return user;
}

void WriteTestDisc(const std::string& folder) {
  Bytes track1, iso;
  for (std::uint32_t lba = 0; lba < 303; ++lba) {
    const Bytes user = TestDiscUser(lba);
    const Bytes sector = Mode1Sector(user.data(), lba);
    track1.insert(track1.end(), sector.begin(), sector.end());
    iso.insert(iso.end(), user.begin(), user.end());
  }
  Bytes track2(150 * cd::kSectorBytes, 0);
  // 588 stereo samples of 4 bytes fill one 2352-byte frame. Samples are stored low byte first:
  // -12000 becomes 0xD120, written as 20 D1.
  for (int n = 0; n < 301 * 588; ++n) {
    const auto left = static_cast<std::uint16_t>(Triangle(n, 346, 12000));
    const auto right = static_cast<std::uint16_t>(Triangle(n, 254, 8000));
    track2.insert(track2.end(), {static_cast<std::uint8_t>(left), static_cast<std::uint8_t>(left >> 8),
                                 static_cast<std::uint8_t>(right), static_cast<std::uint8_t>(right >> 8)});
  }
  WriteAll(folder + "/Test Disc (Track 1).bin", track1);
  WriteAll(folder + "/Test Disc (Track 2).bin", track2);
  // INDEX 01 at two seconds is 150 frames at 75 a second, the length of the silence that opens
  // track 2.
  const std::string cue =
      "FILE \"Test Disc (Track 1).bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
      "FILE \"Test Disc (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n"
      "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n";
  WriteAll(folder + "/Test Disc.cue", Bytes(cue.begin(), cue.end()));
  WriteAll(folder + "/test.iso", iso);
}

void WriteMode2Disc(const std::string& folder, const std::string& name, std::uint32_t sectors) {
  Bytes bin, iso;
  for (std::uint32_t lba = 0; lba < sectors; ++lba) {
    Bytes user = TestDiscUser(lba + 7);
    // Sectors 93 to 132 would otherwise be identical zeros; the LBA's low byte tells them apart.
    user[0] = static_cast<std::uint8_t>(lba);
    const Bytes sector = Mode2Sector(user.data(), lba, 0x00000800);
    bin.insert(bin.end(), sector.begin(), sector.end());
    iso.insert(iso.end(), user.begin(), user.end());
  }
  WriteAll(folder + "/" + name + ".bin", bin);
  WriteAll(folder + "/" + name + ".iso", iso);
  const std::string cue = "FILE \"" + name + ".bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n";
  WriteAll(folder + "/" + name + ".cue", Bytes(cue.begin(), cue.end()));
}

std::string Sha1Hex(const Bytes& bytes) { return HexOf(chd::Sha1::Of(bytes.data(), bytes.size())); }

}  // namespace tarvik::test
