/*
 * Makes repeatable bytes of differing compressibility from a seeded mt19937, whose sequence the
 * C++ standard fixes. The mixed image draws further seeds from its own generator, so adding or
 * reordering draws changes the blocks that follow.
 */
#include "sample_images.h"

#include <iterator>
#include <random>

namespace tarvik::test {

Bytes RandomBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(count);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

Bytes TextLikeBytes(std::size_t count, std::uint32_t seed) {
  static const char* const kWords[] = {"the ", "disc ", "image ", "block ", "sector ", "of ",
                                       "and ", "GAME ", "DATA ", "\r\n", "level ", "file "};
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(count);
  while (out.size() < count) {
    const char* word = kWords[rng() % std::size(kWords)];
    // The last word is cut short where needed, so the result has exactly the requested size.
    for (const char* c = word; *c && out.size() < count; ++c) out.push_back(static_cast<std::uint8_t>(*c));
  }
  return out;
}

Bytes MixedImage(std::size_t blocks, std::uint32_t seed, std::size_t regionBlocks) {
  Bytes image;
  image.reserve(blocks * 2048);
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < blocks; ++i) {
    Bytes block;
    // With regionBlocks 3, blocks 0 to 2 are text-like, 3 to 5 binary-like, and block 12 is
    // text-like again. It must not be 0.
    switch ((i / regionBlocks) % 4) {
      case 0: block = TextLikeBytes(2048, rng()); break;
      case 1: {  // binary-like: small integers and repeated structures
        block.resize(2048);
        for (std::size_t j = 0; j < block.size(); ++j)
          block[j] = static_cast<std::uint8_t>((j % 16 < 4) ? (rng() % 8) : (j * 7 + i) & 0x3F);
        break;
      }
      case 2: block.assign(2048, 0); break;
      default: block = RandomBytes(2048, rng()); break;
    }
    image.insert(image.end(), block.begin(), block.end());
  }
  return image;
}

}  // namespace tarvik::test
