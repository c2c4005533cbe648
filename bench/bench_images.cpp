// Writes the benchmarks' disc images to files, for whole-process timings
// beside other tools:
//   bench_images mixed PATH     the 64 MiB mixed image of every benchmark
//   bench_images repeated PATH  64 MiB in which a third of the sectors repeat
//                               an earlier one, as padding and copied files
//                               do on real discs
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "bench_support.h"

int main(int argc, char** argv) {
  using namespace tarvik;
  if (argc != 3 || (std::strcmp(argv[1], "mixed") != 0 && std::strcmp(argv[1], "repeated") != 0)) {
    std::fprintf(stderr, "usage: bench_images mixed|repeated PATH\n");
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
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return out ? 0 : 1;
}
