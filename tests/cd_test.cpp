// Raw CD sectors and the test disc: the sector code against published
// vectors, the disc's files against their published checksums.
#include <gtest/gtest.h>

#include "cd_fixtures.h"
#include "core/formats/cd_sector.h"

namespace tarvik::test {
namespace {

// Checks the EDC alone first, then whole sectors by SHA-1, so a failure in the second part with
// the first passing points to layout, header or parity.
TEST(CdSector, EdcAndSectorsMatchTheirVectors) {
  const std::string digits = "123456789";
  EXPECT_EQ(cd::Edc(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()), 0x6EC2EDC4u);

  // Form 2 reads 2324 bytes of user data, so the zeros must be longer than the 2048 that the other
  // kinds read. The counting bytes wrap after 255, giving eight equal runs.
  Bytes zeros(2352, 0), counting(2048);
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
  struct Row {
    const char* name;
    Bytes sector;
    const char* sha1;
  };
  const Row rows[] = {
      {"Mode 1, LBA 0, zeros", Mode1Sector(zeros.data(), 0), "d9ee3c3ce5f425e5adb786706f65f363fd785695"},
      {"Mode 1, LBA 1000, counting", Mode1Sector(counting.data(), 1000), "3578427266852e0e22fbe9fd5e13a79660cddf92"},
      {"Form 1, LBA 0, zeros", Mode2Sector(zeros.data(), 0, 0x00000800), "84c168fbad2589a925479ad0515f7f88f427edb0"},
      {"Form 2, LBA 0, zeros", Mode2Sector(zeros.data(), 0, 0x00002000), "0abdae402af41c00fcb7aa9576184b3fb4cb5d0b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Sha1Hex(row.sector), row.sha1);
    // Parity is left out of a CHD only where it can be rebuilt exactly.
    const bool hasParity = row.sector[15] == 1 || !(row.sector[18] & cd::kSubmodeForm2);
    // Byte 15 is the mode. It is tested first because byte 18 is a submode only in Mode 2; in Mode
    // 1 it is user data.
    EXPECT_EQ(cd::EccIsRebuildable(row.sector.data()), hasParity);
    // Byte 2100 lies in the parity of Mode 1 and Form 1, so one flipped bit must end the match. In
    // Form 2 it is user data, and the answer stays false.
    Bytes changed = row.sector;
    changed[2100] ^= 1;
    EXPECT_FALSE(cd::EccIsRebuildable(changed.data()));
  }
}

// Hashes the files as read back from disk, so the sums pin the sector code, the waves, the cue's
// CRLF line ends and the writing itself. A deliberate change to the fixture needs new sums here.
TEST(CdSector, TestDiscHasItsPublishedChecksums) {
  TempDir dir;
  WriteTestDisc(dir.Root().string());
  EXPECT_EQ(Sha1Hex(ReadAll(dir.Path("Test Disc (Track 1).bin"))), "7dc1c3b43c7da3b628a53ae4597ec23ba1ecadd4");
  EXPECT_EQ(Sha1Hex(ReadAll(dir.Path("Test Disc (Track 2).bin"))), "b6746095172f1a01b668058d2aea7c170a62810e");
  EXPECT_EQ(Sha1Hex(ReadAll(dir.Path("Test Disc.cue"))), "8697f2b7a011c3da696070d06359950ff40d0621");
  EXPECT_EQ(Sha1Hex(ReadAll(dir.Path("test.iso"))), "d2e0e1ba5dd40fa708734672faf7980bd5301455");
}

}  // namespace
}  // namespace tarvik::test
