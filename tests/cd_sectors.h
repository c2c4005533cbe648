// Raw CD sectors as a disc holds them, for the tests and the benchmarks'
// discs: sync, header, user data, EDC and the parity codes where the kind
// carries them.
#pragma once

#include <cstdint>

#include "sample_images.h"

namespace tarvik::test {

Bytes Mode1Sector(const std::uint8_t* user, std::uint32_t lba);
// A Mode 2 XA sector: Form 1 (2048 bytes of `user`) unless `subheader`'s
// submode has the Form 2 bit (2324 bytes of `user`).
Bytes Mode2Sector(const std::uint8_t* user, std::uint32_t lba, std::uint32_t subheader);

}  // namespace tarvik::test
