// CHD v5 files as Tarvik writes them, checked by an independent reader:
// chdman (MAME's tool) verifies them, extracts the image byte for byte and
// shows the geometry, codecs and metadata the emulators look for.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/formats/chd_layout.h"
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

// What a shell command printed, and its exit status.
std::string Shell(const std::string& command, int& status) {
  std::string out;
  if (std::FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    status = pclose(pipe);
  }
  return out;
}

// Writes `image` as a CHD the way a run does, one hunk after another.
void WriteChd(const Bytes& image, const std::string& path, const std::array<std::uint32_t, 4>& codecs, int level) {
  constexpr std::uint32_t kHunk = 2048;
  File file = File::Create(path);
  chd::ChdWriter writer(file, image.size(), kHunk, codecs);
  chd::HunkEncoder encoder(codecs, level);
  writer.WriteFrame();
  std::vector<std::uint8_t> hunk(kHunk), packed(kHunk);
  for (std::size_t at = 0; at < image.size(); at += kHunk) {
    const std::size_t bytes = std::min<std::size_t>(kHunk, image.size() - at);
    std::fill(hunk.begin(), hunk.end(), 0);
    std::memcpy(hunk.data(), image.data() + at, bytes);
    const chd::EncodedHunk encoded = encoder.Encode(hunk.data(), kHunk, packed.data());
    writer.AppendHunk(hunk.data(), bytes, packed.data(), encoded);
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

}  // namespace
