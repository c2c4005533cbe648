// Writes the benchmarks' disc images to files, for whole-process timings
// beside other tools:
//   bench_images mixed PATH     the 64 MiB mixed image of every benchmark
//   bench_images repeated PATH  64 MiB in which a third of the sectors repeat
//                               an earlier one, as padding and copied files
//                               do on real discs
//   bench_images cd FOLDER      a CD as a CUE/BIN set, "Bench CD.cue": a data
//                               track of raw Mode 1 sectors holding the first
//                               48 MiB of the mixed image, and 24 MiB of
//                               audio (tones with noise, quiet stretches)
//   bench_images ps1 FOLDER     a disc shaped like a PS1 game, "PS1 Shape.cue":
//                               a Mode 2 track of Form 1 files and Form 2
//                               movie sectors, then twelve audio tracks
//   bench_images ps2cd FOLDER   a disc shaped like a PS2 CD game, "PS2 CD
//                               Shape.cue": one Mode 2 track, all Form 1
//   bench_images library FOLDER COUNT MIB
//                               COUNT game discs of MIB MiB each, PS2 and
//                               PSP in turn, "game-NNN.iso", each with its
//                               own filler, and "list.dat" listing them all
//                               (and one game more, missing)
//   bench_images game-id PATH   the game ID read from PATH, and how many of
//                               its blocks were read for it
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/formats/cd_sector.h"
#include "core/game_id.h"
#include "core/image_hashes.h"
#include "cd_sectors.h"
#include "iso_tree.h"

namespace {

using namespace tarvik;
using test::Bytes;

// `frames` frames of CD audio: tones with noise, ten seconds in forty quiet.
Bytes AudioFrames(std::size_t frames, std::uint32_t seed) {
  Bytes audio(frames * cd::kSectorBytes);
  std::mt19937 random(seed);
  for (std::size_t f = 0; f < frames; ++f) {
    const bool quiet = (f / 750) % 4 == 3;
    for (std::size_t i = 0; i < cd::kSectorBytes / 4; ++i) {
      const std::size_t n = f * 588 + i;
      const int tone = static_cast<int>(8000 * ((n % 200) < 100 ? 1 : -1) * ((n % 100) / 100.0)) +
                       static_cast<int>(random() % 512) - 256;
      const auto left = static_cast<std::uint16_t>(quiet ? 0 : tone);
      const auto right = static_cast<std::uint16_t>(quiet ? 0 : tone / 2);
      const std::uint8_t samples[4] = {static_cast<std::uint8_t>(left), static_cast<std::uint8_t>(left >> 8),
                                       static_cast<std::uint8_t>(right), static_cast<std::uint8_t>(right >> 8)};
      std::memcpy(audio.data() + f * cd::kSectorBytes + 4 * i, samples, 4);
    }
  }
  return audio;
}

struct Track {
  const char* mode;  // the sheet's word: MODE1/2352, MODE2/2352 or AUDIO
  Bytes frames;
  bool addPregap = true;  // an audio track after the first: its two seconds of silence put first
};

// A CUE/BIN set as dumps lay it out: NAME.cue and a .bin a track ("NAME
// (Track N).bin"), each audio track after the first beginning with its two
// seconds of pregap (INDEX 00, then INDEX 01 at 00:02:00).
bool WriteSet(const std::string& folder, const std::string& name, std::vector<Track> tracks) {
  std::string sheet;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    char file[256], lines[400];
    std::snprintf(file, sizeof file, "%s (Track %zu).bin", name.c_str(), t + 1);
    const bool pregap = t > 0 && std::strcmp(tracks[t].mode, "AUDIO") == 0;
    std::snprintf(lines, sizeof lines, "FILE \"%s\" BINARY\r\n  TRACK %02zu %s\r\n%s", file, t + 1, tracks[t].mode,
                  pregap ? "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n" : "    INDEX 01 00:00:00\r\n");
    sheet += lines;
    if (pregap && tracks[t].addPregap) tracks[t].frames.insert(tracks[t].frames.begin(), 150 * cd::kSectorBytes, 0);
    std::ofstream out(folder + "/" + file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(tracks[t].frames.data()), static_cast<std::streamsize>(tracks[t].frames.size()));
    if (!out) return false;
  }
  std::ofstream out(folder + "/" + name + ".cue", std::ios::binary | std::ios::trunc);
  out << sheet;
  return static_cast<bool>(out);
}

void Append(Bytes& to, const Bytes& sector) { to.insert(to.end(), sector.begin(), sector.end()); }

// The bench CD: a data track of raw Mode 1 sectors holding the first 48 MiB
// of `image`, and 24 MiB of audio.
bool WriteCd(const Bytes& image, const std::string& folder) {
  constexpr std::size_t kDataSectors = 48 * 512;
  Track data{"MODE1/2352", {}};
  for (std::size_t s = 0; s < kDataSectors; ++s) Append(data.frames, test::Mode1Sector(image.data() + s * 2048, static_cast<std::uint32_t>(s)));
  Track audio{"AUDIO", AudioFrames(24 * 1024 * 1024 / cd::kSectorBytes, 7), false};
  return WriteSet(folder, "Bench CD", {std::move(data), std::move(audio)});
}

// A disc shaped like a PS1 game (71 MB): a Mode 2 data track of 4,000 Form 1
// sectors of files, 9,500 sectors of streamed movie (seven Form 2 video
// sectors and one Form 2 XA audio sector in every eight, their contents
// compressed already, so only partly compressible) and 500 zero Form 1
// sectors of padding; then twelve audio tracks of 16 seconds.
bool WritePs1Disc(const std::string& folder) {
  const Bytes files = test::MixedImage(4000, 11, 256);
  std::mt19937 random(12);
  Track data{"MODE2/2352", {}};
  std::uint32_t lba = 0;
  for (std::size_t s = 0; s < 4000; ++s, ++lba) Append(data.frames, test::Mode2Sector(files.data() + s * 2048, lba, 0x00000800));
  Bytes stream(2324);
  for (std::size_t s = 0; s < 9500; ++s, ++lba) {
    const bool xaAudio = s % 8 == 7;
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<std::uint8_t>(random() & (xaAudio ? 0xFF : 0x3F));
    std::memset(stream.data(), 0, 32);  // a frame header of few bits
    stream[0] = static_cast<std::uint8_t>(s);
    Append(data.frames, test::Mode2Sector(stream.data(), lba, xaAudio ? 0x01016401 : 0x01016200));
  }
  const Bytes zeros(2048, 0);
  for (std::size_t s = 0; s < 500; ++s, ++lba) Append(data.frames, test::Mode2Sector(zeros.data(), lba, 0x00000800));
  std::vector<Track> tracks;
  tracks.push_back(std::move(data));
  for (std::uint32_t t = 0; t < 12; ++t) tracks.push_back({"AUDIO", AudioFrames(16 * 75, 100 + t)});
  return WriteSet(folder, "PS1 Shape", std::move(tracks));
}

// A disc shaped like a PS2 CD game (132 MB): one Mode 2 track of 56,000
// Form 1 sectors holding a mixed image, its last tenth zeros.
bool WritePs2Cd(const std::string& folder) {
  constexpr std::size_t kSectors = 56000;
  Bytes user = test::MixedImage(kSectors, 21, 512);
  std::memset(user.data() + kSectors * 9 / 10 * 2048, 0, (kSectors - kSectors * 9 / 10) * 2048);
  Track data{"MODE2/2352", {}};
  for (std::size_t s = 0; s < kSectors; ++s) Append(data.frames, test::Mode2Sector(user.data() + s * 2048, static_cast<std::uint32_t>(s), 0x00000800));
  return WriteSet(folder, "PS2 CD Shape", {std::move(data)});
}

bool WriteLibrary(const std::string& folder, int count, int mib) {
  using namespace tarvik;
  std::string dat = "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>Bench Games</name></header>\n";
  for (int k = 0; k < count; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "game-%03d", k);
    char id[16];
    std::snprintf(id, sizeof id, k % 2 ? "ULUS-%05d" : "SLUS_%03d.%02d", k % 2 ? 10000 + k : 200 + k / 100, k % 100);
    const Bytes filler = test::MixedImage(64, 1000 + static_cast<std::uint32_t>(k), 16);
    const Bytes image = test::IsoTree(k % 2 ? test::PspGameFiles(id, std::string("Bench ") + name) : test::Ps2GameFiles(id),
                                      static_cast<std::size_t>(mib) * 512, filler);
    std::ofstream out(folder + "/" + name + ".iso", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out) return false;
    ImageHasher hasher;
    hasher.Add(image.data(), image.size());
    dat += std::string("<game name=\"Game ") + name + "\"><rom name=\"Game " + name + ".iso\" size=\"" +
           std::to_string(image.size()) + "\" sha1=\"" + HexOf(hasher.Finish().sha1) + "\"/></game>\n";
  }
  dat += "<game name=\"Missing\"><rom name=\"Missing.iso\" size=\"2048\" sha1=\"" + std::string(40, '0') +
         "\"/></game>\n</datafile>\n";
  std::ofstream list(folder + "/list.dat", std::ios::binary | std::ios::trunc);
  list << dat;
  return static_cast<bool>(list);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "library") == 0) return WriteLibrary(argv[2], std::atoi(argv[3]), std::atoi(argv[4])) ? 0 : 1;
  if (argc == 3 && std::strcmp(argv[1], "game-id") == 0) {
    const GameIdentity game = GameIdentityOf(argv[2]);
    std::printf("%s %s: %llu blocks read\n", game.id.c_str(), game.title.c_str(), static_cast<unsigned long long>(game.blocksRead));
    return game.Found() ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "ps1") == 0) return WritePs1Disc(argv[2]) ? 0 : 1;
  if (argc == 3 && std::strcmp(argv[1], "ps2cd") == 0) return WritePs2Cd(argv[2]) ? 0 : 1;
  if (argc != 3 || (std::strcmp(argv[1], "mixed") != 0 && std::strcmp(argv[1], "repeated") != 0 &&
                    std::strcmp(argv[1], "cd") != 0)) {
    std::fprintf(stderr, "usage: bench_images mixed|repeated PATH, bench_images cd|ps1|ps2cd FOLDER\n");
    return 2;
  }
  test::Bytes image = test::MixedImage(bench::kImageBlocks, bench::kImageSeed, bench::kImageRegionBlocks);
  if (std::strcmp(argv[1], "repeated") == 0) {
    std::mt19937 random(bench::kImageSeed);
    constexpr std::size_t kSector = 2048;
    for (std::size_t s = 1; s < bench::kImageBlocks; ++s) {
      if (random() % 3 != 0) continue;
      const std::size_t earlier = random() % s;
      std::memcpy(image.data() + s * kSector, image.data() + earlier * kSector, kSector);
    }
  }
  if (std::strcmp(argv[1], "cd") == 0) return WriteCd(image, argv[2]) ? 0 : 1;
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return out ? 0 : 1;
}
