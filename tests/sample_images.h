// Deterministic sample contents for tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvik::test {

using Bytes = std::vector<std::uint8_t>;

Bytes RandomBytes(std::size_t count, std::uint32_t seed);
Bytes TextLikeBytes(std::size_t count, std::uint32_t seed);
// Blocks of four kinds in turn: text-like, binary-like, zeros, random. With
// `regionBlocks` above 1 each kind runs for that many blocks before the next,
// as the regions of a real disc image do.
Bytes MixedImage(std::size_t blocks, std::uint32_t seed, std::size_t regionBlocks = 1);

}  // namespace tarvik::test
