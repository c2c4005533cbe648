// CHD v5 files as Tarvik writes them, checked by an independent reader:
// chdman (MAME's tool) verifies them, extracts the image byte for byte and
// shows the geometry, codecs and metadata the emulators look for.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/formats/chd_layout.h"
#include "core/formats/chd_reader.h"
#include "core/formats/chd_writer.h"
#include "platform/file.h"
#include "test_support.h"

namespace {

using namespace tarvik;
using namespace tarvik::test;

std::string Hex(const chd::Sha1Digest& digest) {
  std::string text;
  for (std::uint8_t b : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}

chd::Sha1Digest FromHex(const std::string& hex) {
  chd::Sha1Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return digest;
}


// Writes `image` as a CHD the way a run does, one hunk after another.
void WriteChd(const Bytes& image, const std::string& path, const std::array<std::uint32_t, 4>& codecs, int level) {
  constexpr std::uint32_t kHunk = 2048;
  File file = File::Create(path);
  chd::ChdWriter writer(file, image.size(), kHunk, 2048, codecs, chd::DvdMetadata());
  chd::HunkEncoder encoder(codecs, level, level);
  writer.WriteFrame();
  std::vector<std::uint8_t> hunk(kHunk), packed(kHunk);
  for (std::size_t at = 0; at < image.size(); at += kHunk) {
    const std::size_t bytes = std::min<std::size_t>(kHunk, image.size() - at);
    std::fill(hunk.begin(), hunk.end(), 0);
    std::memcpy(hunk.data(), image.data() + at, bytes);
    const chd::EncodedHunk encoded = encoder.Encode(hunk.data(), kHunk, packed.data());
    writer.AppendHunk(hunk.data(), packed.data(), encoded);
  }
  writer.Finish();
  file.Close();
}

TEST(ChdLayout, ChecksumsMatchTheFormatsTestVectors) {
  const char* digits = "123456789";
  EXPECT_EQ(chd::Crc16(reinterpret_cast<const std::uint8_t*>(digits), 9), 0x29B1);
  const chd::Sha1Digest raw = FromHex("c2a3f24513ae8dffa1b9ff036e6a2b7b416b05bc");
  EXPECT_EQ(Hex(chd::OverallSha1(raw, {})), "b987558a686cda292a7f61d2a9835709a999d300");
  const std::uint8_t nul = 0;
  EXPECT_EQ(Hex(chd::OverallSha1(raw, {{chd::kDvdTag, chd::Sha1::Of(&nul, 1)}})),
            "0ac291fe85a15a6fcc9a0aa22cd60968c42fb748");
}

// Tarvik's CHD of a disc with repeated sectors, an odd size and both codecs:
// chdman verifies both SHA-1s, gives the image back byte for byte and sees
// a DVD with 2048-byte hunks and units.
TEST(ChdWriter, ChdmanVerifiesAndExtractsTheImage) {
  TempDir dir;
  Bytes image = MixedImage(300, 81, 8);
  const Bytes repeat(image.begin() + 10 * 2048, image.begin() + 30 * 2048);
  image.insert(image.end(), repeat.begin(), repeat.end());  // 20 sectors seen before
  image.resize(image.size() - 700);                         // a last hunk cut short
  struct Row {
    const char* name;
    std::array<std::uint32_t, 4> codecs;
    const char* shown;
  };
  const Row rows[] = {
      {"lzma and zlib", {chd::kLzma, chd::kZlib, 0, 0}, "lzma (LZMA), zlib (Deflate)"},
      {"zlib", {chd::kZlib, 0, 0, 0}, "zlib (Deflate)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string chdPath = dir.Path("disc.chd");
    WriteChd(image, chdPath, row.codecs, 9);
    int status = -1;
    const std::string verify = Shell("chdman verify -i '" + chdPath + "'", status);
    ASSERT_EQ(status, 0) << verify;
    EXPECT_NE(verify.find("Raw SHA1 verification successful!"), std::string::npos) << verify;
    EXPECT_NE(verify.find("Overall SHA1 verification successful!"), std::string::npos) << verify;
    const std::string extract = Shell("chdman extractraw -f -i '" + chdPath + "' -o '" + dir.Path("back.raw") + "'", status);
    ASSERT_EQ(status, 0) << extract;
    const Bytes back = ReadAll(dir.Path("back.raw"));
    EXPECT_EQ(back.size(), image.size());
    EXPECT_TRUE(back == image);
    const std::string info = Shell("chdman info -v -i '" + chdPath + "'", status);
    EXPECT_NE(info.find("Hunk Size:    2,048"), std::string::npos) << info;
    EXPECT_NE(info.find("Unit Size:    2,048"), std::string::npos) << info;
    EXPECT_NE(info.find("Tag='DVD '"), std::string::npos) << info;
    EXPECT_NE(info.find(row.shown), std::string::npos) << info;
    EXPECT_NE(info.find("Copy from self"), std::string::npos) << info;
  }
}

// Reads every hunk of the CHD at `path` through Tarvik's reader: the image,
// or a failure with the hunk's words.
::testing::AssertionResult ReadsBack(const std::string& path, const Bytes& image) {
  File file = File::OpenRead(path);
  chd::ChdReader reader(file);
  if (reader.Open() != chd::OpenResult::Ok) return ::testing::AssertionFailure() << "open: " << reader.Problem();
  const std::uint32_t hunk = reader.Head().hunkBytes;
  if (reader.Head().logicalBytes != image.size()) return ::testing::AssertionFailure() << "logical size";
  Bytes back(static_cast<std::size_t>(reader.HunkCount()) * hunk);
  chd::Sha1 raw;
  for (std::uint64_t i = 0; i < reader.HunkCount(); ++i) {
    const chd::HunkResult result = reader.ReadHunk(i, back.data() + i * hunk);
    if (!result.ok) return ::testing::AssertionFailure() << "hunk " << i << ": " << result.what;
  }
  back.resize(image.size());
  if (back != image) return ::testing::AssertionFailure() << "other bytes";
  if (reader.Head().rawSha1 != chd::Sha1Digest{} && chd::Sha1::Of(back.data(), back.size()) != reader.Head().rawSha1)
    return ::testing::AssertionFailure() << "raw SHA-1";
  return ::testing::AssertionSuccess();
}

// CHDs that chdman makes of raw images (no metadata), with every codec set
// this reader takes, several hunk sizes and repeated sectors, read back
// exactly; and Tarvik's own.
TEST(ChdReader, ReadsWhatChdmanAndTarvikWrite) {
  TempDir dir;
  Bytes image = MixedImage(200, 82, 8);
  const Bytes repeat(image.begin(), image.begin() + 40 * 2048);
  image.insert(image.end(), repeat.begin(), repeat.end());
  // 40 sectors of 16-bit stereo triangle waves, where flac wins.
  for (int n = 0; n < 40 * 512; ++n) {
    for (const auto& [period, amplitude] : {std::pair{346, 12000}, std::pair{254, 8000}}) {
      const int t = n % period, half = period / 2;
      const auto sample = static_cast<std::int16_t>((t < half ? t : period - t) * 2 * amplitude / half - amplitude);
      image.push_back(static_cast<std::uint8_t>(sample));
      image.push_back(static_cast<std::uint8_t>(sample >> 8));
    }
  }
  WriteAll(dir.Path("in.iso"), image);
  for (const char* codecs : {"lzma,zlib,huff,flac", "zlib", "lzma", "huff", "flac", "none"}) {
    for (int hunk : {2048, 4096, 8192}) {
      SCOPED_TRACE(std::string(codecs) + ", hunks of " + std::to_string(hunk));
      int status = -1;
      const std::string made = Shell("chdman createraw -f -i '" + dir.Path("in.iso") + "' -o '" + dir.Path("c.chd") +
                                         "' -hs " + std::to_string(hunk) + " -us 2048 -c " + codecs,
                                     status);
      ASSERT_EQ(status, 0) << made;
      EXPECT_TRUE(ReadsBack(dir.Path("c.chd"), image));
    }
  }
  WriteChd(image, dir.Path("own.chd"), {chd::kLzma, chd::kZlib, 0, 0}, 9);
  EXPECT_TRUE(ReadsBack(dir.Path("own.chd"), image));
  // zstd hunks (which chdman here cannot write), laid out as the format says.
  {
    const std::array<std::uint32_t, 4> codecs{chd::kZstd, 0, 0, 0};
    File file = File::Create(dir.Path("zstd.chd"));
    chd::ChdWriter writer(file, image.size(), 2048, 2048, codecs, chd::DvdMetadata());
    writer.WriteFrame();
    std::vector<std::uint8_t> hunk(2048), packed(ZSTD_compressBound(2048));
    for (std::size_t at = 0; at < image.size(); at += 2048) {
      const std::size_t bytes = std::min<std::size_t>(2048, image.size() - at);
      std::fill(hunk.begin(), hunk.end(), 0);
      std::memcpy(hunk.data(), image.data() + at, bytes);
      chd::EncodedHunk encoded;
      encoded.crc = chd::Crc16(hunk.data(), hunk.size());
      encoded.sha1 = chd::Sha1::Of(hunk.data(), hunk.size());
      encoded.length = ZSTD_compress(packed.data(), packed.size(), hunk.data(), hunk.size(), 19);
      encoded.type = encoded.length < 2048 ? 0 : chd::kStored;
      writer.AppendHunk(hunk.data(), packed.data(), encoded);
    }
    writer.Finish();
    file.Close();
    EXPECT_TRUE(ReadsBack(dir.Path("zstd.chd"), image));
  }
}

// What is not a DVD or raw image, or is damaged, is refused at once with
// what it is; a damaged hunk is told by its number.
TEST(ChdReader, RefusesWhatItCannotReadInWords) {
  TempDir dir;
  const Bytes image = MixedImage(64, 83, 8);
  WriteChd(image, dir.Path("good.chd"), {chd::kLzma, chd::kZlib, 0, 0}, 9);
  const Bytes good = ReadAll(dir.Path("good.chd"));
  const auto open = [&](const Bytes& bytes, std::string& problem) {
    WriteAll(dir.Path("bad.chd"), bytes);
    File file = File::OpenRead(dir.Path("bad.chd"));
    chd::ChdReader reader(file);
    const chd::OpenResult result = reader.Open();
    problem = reader.Problem();
    return result;
  };
  const auto patched = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    Bytes copy = good;
    std::copy(bytes.begin(), bytes.end(), copy.begin() + static_cast<std::ptrdiff_t>(at));
    return copy;
  };
  std::uint64_t mapOffset = 0;  // big-endian at 40
  for (int k = 0; k < 8; ++k) mapOffset = mapOffset << 8 | good[40 + k];
  struct Row {
    const char* name;
    Bytes file;
    chd::OpenResult result;
    const char* problem;
  };
  Bytes cut = good;
  cut.resize(mapOffset + 10);
  const Row rows[] = {
      {"version 4", patched(12, {0, 0, 0, 4}), chd::OpenResult::OldVersion,
       "a CHD of version 4, which this reader does not take; convert it to version 5 with chdman copy"},
      {"a parent", patched(104, {1}), chd::OpenResult::NeedsParent, "a CHD that needs its parent CHD"},
      {"a CD track list that does not read", patched(124, {'C', 'H', 'T', '2'}), chd::OpenResult::Damaged,
       "its track list does not read: \"\""},
      {"a hard disk", patched(124, {'G', 'D', 'D', 'D'}), chd::OpenResult::HardDisk, "a hard-disk image, not a DVD image"},
      {"a huge logical size", patched(32, {0x7F}), chd::OpenResult::Damaged,
       "its image is larger than any disc: more than the 4194304 hunks CHD readers take"},
      {"a changed map", patched(mapOffset + 20, {0x5A}), chd::OpenResult::Damaged, nullptr},
      {"a map past the end", patched(mapOffset, {0x7F}), chd::OpenResult::Damaged, "its map runs past the end of the file"},
      {"cut short in its map", cut, chd::OpenResult::Damaged, "its map lies past the end of the file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string problem;
    EXPECT_EQ(open(row.file, problem), row.result);
    if (row.problem) {
      EXPECT_EQ(problem, row.problem);
    }
  }
  // A changed byte in a hunk's data: that hunk, and no other, is damaged.
  Bytes hunkDamage = good;
  hunkDamage[124 + 17 + 5] ^= 0x40;  // inside hunk 0, after the DVD entry
  WriteAll(dir.Path("bad.chd"), hunkDamage);
  File file = File::OpenRead(dir.Path("bad.chd"));
  chd::ChdReader reader(file);
  ASSERT_EQ(reader.Open(), chd::OpenResult::Ok);
  std::vector<std::uint8_t> out(2048);
  const chd::HunkResult first = reader.ReadHunk(0, out.data());
  EXPECT_FALSE(first.ok);
  EXPECT_TRUE(reader.ReadHunk(1, out.data()).ok);
}

}  // namespace
