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

#include "bench_support.h"
#include "core/formats/cd_sector.h"
#include "core/game_id.h"
#include "core/image_hashes.h"
#include "iso_tree.h"

namespace {

using tarvik::test::Bytes;

bool WriteCd(const Bytes& image, const std::string& folder) {
  using namespace tarvik;
  constexpr std::size_t kDataSectors = 48 * 512, kAudioFrames = 24 * 1024 * 1024 / cd::kSectorBytes;
  std::ofstream data(folder + "/Bench CD (Track 1).bin", std::ios::binary | std::ios::trunc);
  std::uint8_t sector[cd::kSectorBytes];
  for (std::size_t s = 0; s < kDataSectors; ++s) {
    std::memset(sector, 0, sizeof sector);
    std::memcpy(sector, cd::kSync, sizeof cd::kSync);
    cd::WriteHeader(sector, static_cast<std::uint32_t>(s), 1);
    std::memcpy(sector + 16, image.data() + s * 2048, 2048);
    const std::uint32_t edc = cd::Edc(sector, 2064);
    for (int k = 0; k < 4; ++k) sector[2064 + k] = static_cast<std::uint8_t>(edc >> (8 * k));
    cd::FillEcc(sector);
    data.write(reinterpret_cast<const char*>(sector), sizeof sector);
  }
  std::ofstream audio(folder + "/Bench CD (Track 2).bin", std::ios::binary | std::ios::trunc);
  std::mt19937 random(7);
  for (std::size_t f = 0; f < kAudioFrames; ++f) {
    const bool quiet = (f / 750) % 4 == 3;  // ten seconds in forty of silence
    for (std::size_t i = 0; i < cd::kSectorBytes / 4; ++i) {
      const std::size_t n = f * 588 + i;
      const int tone = static_cast<int>(8000 * ((n % 200) < 100 ? 1 : -1) * ((n % 100) / 100.0)) +
                       static_cast<int>(random() % 512) - 256;
      const auto left = static_cast<std::uint16_t>(quiet ? 0 : tone);
      const auto right = static_cast<std::uint16_t>(quiet ? 0 : tone / 2);
      const std::uint8_t samples[4] = {static_cast<std::uint8_t>(left), static_cast<std::uint8_t>(left >> 8),
                                       static_cast<std::uint8_t>(right), static_cast<std::uint8_t>(right >> 8)};
      std::memcpy(sector + 4 * i, samples, 4);
    }
    audio.write(reinterpret_cast<const char*>(sector), sizeof sector);
  }
  std::ofstream sheet(folder + "/Bench CD.cue", std::ios::binary | std::ios::trunc);
  sheet << "FILE \"Bench CD (Track 1).bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
           "FILE \"Bench CD (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n"
           "    INDEX 01 00:02:00\r\n";
  return data && audio && sheet;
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
  using namespace tarvik;
  if (argc == 5 && std::strcmp(argv[1], "library") == 0) return WriteLibrary(argv[2], std::atoi(argv[3]), std::atoi(argv[4])) ? 0 : 1;
  if (argc == 3 && std::strcmp(argv[1], "game-id") == 0) {
    const GameIdentity game = GameIdentityOf(argv[2]);
    std::printf("%s %s: %llu blocks read\n", game.id.c_str(), game.title.c_str(), static_cast<unsigned long long>(game.blocksRead));
    return game.Found() ? 0 : 1;
  }
  if (argc != 3 || (std::strcmp(argv[1], "mixed") != 0 && std::strcmp(argv[1], "repeated") != 0 &&
                    std::strcmp(argv[1], "cd") != 0)) {
    std::fprintf(stderr, "usage: bench_images mixed|repeated PATH, bench_images cd FOLDER\n");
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
