/*
 * Assembles raw 2352-byte sectors from user data, starting from zeros so that reserved bytes need
 * no writing. The EDC goes in before the parity, which is computed over it.
 */
#include "cd_sectors.h"

#include <cstring>

#include "core/formats/cd_sector.h"

namespace tarvik::test {
namespace {

void PutLE32(std::uint8_t* at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) at[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

}  // namespace

Bytes Mode1Sector(const std::uint8_t* user, std::uint32_t lba) {
  Bytes s(cd::kSectorBytes, 0);
  std::memcpy(s.data(), cd::kSync, 12);
  cd::WriteHeader(s.data(), lba, 1);
  std::memcpy(s.data() + 16, user, 2048);
  // Covers sync, header and user data, bytes 0 to 2063.
  PutLE32(s.data() + 2064, cd::Edc(s.data(), 2064));
  cd::FillEcc(s.data());
  return s;
}

Bytes Mode2Sector(const std::uint8_t* user, std::uint32_t lba, std::uint32_t subheader) {
  Bytes s(cd::kSectorBytes, 0);
  std::memcpy(s.data(), cd::kSync, 12);
  cd::WriteHeader(s.data(), lba, 2);
  // Both subheader copies take the top byte first, so 0x00000800 puts 0x08 in the submode byte,
  // 18, and selects Form 1.
  for (int k = 0; k < 4; ++k) s[16 + k] = s[20 + k] = static_cast<std::uint8_t>(subheader >> (24 - 8 * k));
  if (s[18] & cd::kSubmodeForm2) {
    std::memcpy(s.data() + 24, user, 2324);
    PutLE32(s.data() + 2348, cd::Edc(s.data() + 16, 2332));
  } else {
    // The EDC starts at the subheader, leaving out the header: 8 + 2048 = 2056 bytes.
    std::memcpy(s.data() + 24, user, 2048);
    PutLE32(s.data() + 2072, cd::Edc(s.data() + 16, 2056));
    cd::FillEcc(s.data());
  }
  return s;
}

}  // namespace tarvik::test
