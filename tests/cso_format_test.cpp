/*
 * Checks helpers by value, without files or runs: the header's encoding and decoding, the block
 * count, the index shift, and the rounding and formatting of run text. Many inputs sit at edges
 * where a narrower type or another rounding would give a different answer.
 */
#include <gtest/gtest.h>

#include "core/formats/cso_format.h"
#include "core/run_text.h"

namespace {

TEST(CsoHeader, EncodesEveryFieldLittleEndianAtItsOffset) {
  // Every byte of the total differs, so a swapped or misplaced one shows; block size and version
  // stay as this call set them.
  cso::CsoHeader header = cso::MakeCompressionHeader(0x0102030405060708ull);
  header.HeaderSize = 0x11223344;
  header.IndexAlign = 3;
  const cso::HeaderBytes bytes = cso::EncodeHeader(header);
  const cso::HeaderBytes expected = {'C',  'I',  'S',  'O',  0x44, 0x33, 0x22, 0x11,
                                     0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                                     0x00, 0x08, 0x00, 0x00, 1,    3,    0,    0};
  EXPECT_EQ(bytes, expected);
  const cso::CsoHeader back = cso::DecodeHeader(bytes);
  EXPECT_EQ(back.TotalBytes, header.TotalBytes);
  EXPECT_EQ(back.HeaderSize, header.HeaderSize);
  EXPECT_EQ(back.BlockSize, 2048u);
  EXPECT_EQ(back.Version, 1);
  EXPECT_EQ(back.IndexAlign, 3);
}

TEST(CsoHeader, TotalBlocksCountsAPartialBlockInSixtyFourBits) {
  EXPECT_EQ(cso::TotalBlocksOf(0, 2048), 0u);
  EXPECT_EQ(cso::TotalBlocksOf(2047, 2048), 1u);
  EXPECT_EQ(cso::TotalBlocksOf(4096, 2048), 2u);
  EXPECT_EQ(cso::TotalBlocksOf(5000, 2048), 3u);
  EXPECT_EQ(cso::TotalBlocksOf(0x7FFFFFFF, 2048), 1048576u);
  // Cut to 32 bits, this count would be 5.
  EXPECT_EQ(cso::TotalBlocksOf((std::uint64_t{1} << 32) + 5, 1), (std::uint64_t{1} << 32) + 5);
}

// The alignment of real images: UMD-sized ones keep 0, DVD-sized ones shift.
TEST(CsoHeader, AlignmentShiftHoldsTheFurthestPositionOfRealImages) {
  // Bit 31 of an entry is the raw flag, which leaves 31 bits for the position. 1046531 blocks
  // stored whole end at 24 + 4 * 1046532 + 2143295488 = 2147481640, below 2^31; one more block
  // ends at 2147483692.
  const struct { std::uint64_t imageBytes; unsigned shift; } rows[] = {
      {1800ull << 20, 0},                // a UMD image
      {1046531ull * 2048, 0},            // the most blocks that cannot reach 2 GiB
      {1046532ull * 2048, 1},            // one more
      {4700000000ull / 2048 * 2048, 2},  // single-layer DVD
      {8540000000ull / 2048 * 2048, 2},  // dual-layer DVD
      {9000000000ull / 2048 * 2048, 3},
  };
  for (const auto& row : rows)
    EXPECT_EQ(cso::AlignmentShiftFor(row.imageBytes / 2048), row.shift) << row.imageBytes;
}

TEST(RunText, RoundSecondsRoundsHalfUp) {
  // Rounding halves to even would turn 0.5 into 0 and 2.5 into 2.
  const struct { double seconds; int expected; } rows[] = {
      {0.0, 0}, {0.499, 0}, {0.5, 1}, {2.49, 2}, {2.5, 3}, {59.999, 60}};
  for (const auto& row : rows) EXPECT_EQ(tarvik::RoundSeconds(row.seconds), row.expected) << row.seconds;
}

TEST(RunText, FormatPrintsMissingTextAsNothing) {
  // The null text becomes empty, leaving the spaces around %s side by side.
  EXPECT_EQ(tarvik::Format(" block %d : inflate : %s [%d]", 4, tarvik::TextOrEmpty(nullptr), -5),
            " block 4 : inflate :  [-5]");
  EXPECT_EQ(tarvik::Format("compress %3d%% avarage rate %3d%%", 7, 100),
            "compress   7% avarage rate 100%");
}

}  // namespace
