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
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "bench_support.h"
#include "core/formats/cd_sector.h"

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

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvik;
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
