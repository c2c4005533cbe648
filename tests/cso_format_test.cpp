#include <gtest/gtest.h>

#include "cso/cso_format.h"
#include "cso/run_text.h"

namespace {

TEST(CsoHeader, EncodesEveryFieldLittleEndianAtItsOffset) {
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

TEST(CsoHeader, TotalBlocksDropsAPartialBlockAndKeepsTheLow32Bits) {
  EXPECT_EQ(cso::TotalBlocksOf(0, 2048), 0);
  EXPECT_EQ(cso::TotalBlocksOf(2047, 2048), 0);
  EXPECT_EQ(cso::TotalBlocksOf(5000, 2048), 2);
  EXPECT_EQ(cso::TotalBlocksOf(0x7FFFFFFF, 2048), 1048575);
  // A quotient of 2^32 + 5 keeps its low 32 bits; 2^31 reads as negative.
  EXPECT_EQ(cso::TotalBlocksOf((std::uint64_t{1} << 32) + 5, 1), 5);
  EXPECT_LT(cso::TotalBlocksOf(std::uint64_t{1} << 31, 1), 0);
}

TEST(RunText, RoundSecondsRoundsHalfUp) {
  const struct { double seconds; int expected; } rows[] = {
      {0.0, 0}, {0.499, 0}, {0.5, 1}, {2.49, 2}, {2.5, 3}, {59.999, 60}};
  for (const auto& row : rows) EXPECT_EQ(tarvik::RoundSeconds(row.seconds), row.expected) << row.seconds;
  // Tick differences wrap modulo 2^32.
  EXPECT_EQ(tarvik::ElapsedSeconds(0xFFFFFF00u, 0x00000A00u), 3);
}

TEST(RunText, FormatPrintsMissingTextAsNothing) {
  EXPECT_EQ(tarvik::Format(" block %d : inflate : %s [%d]", 4, tarvik::TextOrEmpty(nullptr), -5),
            " block 4 : inflate :  [-5]");
  EXPECT_EQ(tarvik::Format("compress %3d%% avarage rate %3d%%", 7, 100),
            "compress   7% avarage rate 100%");
}

}  // namespace
