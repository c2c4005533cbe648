// The image's checksums through tarvik-cli verify --hash: the same as
// sha1sum, md5sum and zlib's crc32 over the restored image, for every
// format and any number of threads; what verify says it proved.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "cli_runner.h"
#include "core/image_hashes.h"
#include "test_support.h"

namespace {

using namespace tarvik;
using namespace tarvik::test;

// What the system's tools say of `path`: "CRC32  x\n  MD5    y\n  SHA-1  z\n".
std::string ToolDigests(const std::string& path) {
  int status = -1;
  const std::string md5 = Shell("md5sum '" + path + "' | cut -d' ' -f1", status);
  const std::string sha1 = Shell("sha1sum '" + path + "' | cut -d' ' -f1", status);
  const Bytes bytes = ReadAll(path);
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08lx", crc32_z(crc32(0, Z_NULL, 0), bytes.data(), bytes.size()));
  return "  CRC32  " + std::string(crc) + "\n  MD5    " + md5 + "  SHA-1  " + sha1;
}

TEST(HashCli, ChecksumsAreTheRestoredImagesInEveryFormat) {
  TempDir dir;
  Bytes image = MixedImage(200, 95, 8);
  image.resize(image.size() - 1000);  // an odd-size source
  WriteAll(dir.Path("disc.iso"), image);
  Bytes padded = image;
  padded.resize(200 * 2048, 0);
  WriteAll(dir.Path("padded.iso"), padded);

  const Outcome iso = RunCli(dir, {"verify", "--hash", dir.Path("disc.iso")});
  EXPECT_EQ(iso.status, 0) << iso.err;
  EXPECT_EQ(iso.out, dir.Path("disc.iso") + ": an uncompressed image of 408600 bytes, read whole (not whole 2048-byte "
                                            "blocks: compressed, it gains 1000 zero bytes, and other checksums)\n" +
                         ToolDigests(dir.Path("disc.iso")));
  for (const char* format : {"cso", "zso", "cso2", "chd"}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(RunCli(dir, {"compress", "-q", "-f", "--format", format, dir.Path("disc.iso"), dir.Path("disc.x")}).status, 0);
    for (const char* threads : {"1", "2", "4"}) {
      const Outcome hashed = RunCli(dir, {"verify", "--hash", "--threads", threads, dir.Path("disc.x")});
      EXPECT_EQ(hashed.status, 0) << hashed.err;
      const std::string said = std::string(format) == "chd" ? ", the image's SHA-1 checked" : ": every block decodes";
      EXPECT_EQ(hashed.out, dir.Path("disc.x") + ": sound, 200 blocks" + said + "\n" + ToolDigests(dir.Path("padded.iso")))
          << threads << " threads";
    }
    const Outcome json = RunCli(dir, {"verify", "--hash", "--json", dir.Path("disc.x")});
    EXPECT_NE(json.out.find("\"image_bytes\": 409600, \"crc32\": \""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"sound\": true"), std::string::npos) << json.out;
  }
}

// A stored block overwritten inside a CSO still decodes: verify says that
// this is all it proved, and the checksums show the bytes changed.
TEST(HashCli, VerifySaysWhatItProved) {
  TempDir dir;
  const Bytes image = MixedImage(64, 96, 8);  // random regions among them: stored blocks
  WriteAll(dir.Path("disc.iso"), image);
  ASSERT_EQ(RunCli(dir, {"compress", "-q", dir.Path("disc.iso"), dir.Path("good.cso")}).status, 0);
  Bytes bad = ReadAll(dir.Path("good.cso"));
  std::uint32_t entry = 0;
  for (int block = 0; block < 64 && !(entry & 0x80000000u); ++block) entry = LE32(bad, 24 + 4 * block);
  ASSERT_NE(entry & 0x80000000u, 0u) << "no stored block";
  for (int k = 0; k < 16; ++k) bad[(entry & 0x7FFFFFFFu) + 100 + k] ^= 0xFF;
  WriteAll(dir.Path("bad.cso"), bad);

  const Outcome plain = RunCli(dir, {"verify", dir.Path("bad.cso")});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, dir.Path("bad.cso") + ": sound, 64 blocks: every block decodes; a CSO holds no checksum of the "
                                             "image: use --hash to check its bytes\n");
  const Outcome good = RunCli(dir, {"verify", "--hash", dir.Path("good.cso")});
  const Outcome hashed = RunCli(dir, {"verify", "--hash", dir.Path("bad.cso")});
  EXPECT_EQ(good.out.substr(good.out.find("  CRC32")), ToolDigests(dir.Path("disc.iso")));
  EXPECT_NE(hashed.out.substr(hashed.out.find("  SHA-1")), good.out.substr(good.out.find("  SHA-1")));
}

}  // namespace
