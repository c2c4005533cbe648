// The image's checksums through tarvik-cli verify --hash: the same as
// sha1sum, md5sum and zlib's crc32 over the restored image, for every
// format and any number of threads; what verify says it proved.
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "cli_runner.h"
#include "core/image_hashes.h"
#include "test_support.h"

namespace {

using namespace tarvik;
using namespace tarvik::test;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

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
    // The runs hash in their one pass: the source as read, the image as written.
    const Outcome made = RunCli(dir, {"compress", "-f", "--hash", "--format", format, dir.Path("disc.iso"), dir.Path("disc.x")});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find(ToolDigests(dir.Path("disc.iso"))), std::string::npos) << made.out;
    const Outcome back = RunCli(dir, {"decompress", "-f", "--hash", dir.Path("disc.x"), dir.Path("back.iso")});
    EXPECT_NE(back.out.find(ToolDigests(dir.Path("padded.iso"))), std::string::npos) << back.out;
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
                                             "image: use --hash or --dat to check its bytes\n");
  const Outcome good = RunCli(dir, {"verify", "--hash", dir.Path("good.cso")});
  const Outcome hashed = RunCli(dir, {"verify", "--hash", dir.Path("bad.cso")});
  EXPECT_EQ(good.out.substr(good.out.find("  CRC32")), ToolDigests(dir.Path("disc.iso")));
  EXPECT_NE(hashed.out.substr(hashed.out.find("  SHA-1")), good.out.substr(good.out.find("  SHA-1")));

  // With the good dump's entry in a list, the damaged copy fails.
  int status = -1;
  const std::string sha1 = Shell("sha1sum '" + dir.Path("disc.iso") + "' | cut -c1-40", status).substr(0, 40);
  WriteAll(dir.Path("list.dat"), Text("<datafile><game name=\"Disc\"><rom name=\"bad.iso\" size=\"131072\" sha1=\"" +
                                      sha1 + "\"/></game></datafile>\n"));
  const Outcome listed = RunCli(dir, {"verify", "--dat", dir.Path("list.dat"), dir.Path("bad.cso")});
  EXPECT_EQ(listed.status, 1);
  EXPECT_NE(listed.out.find(dir.Path("bad.cso") + ": differs from Disc: not the good dump\n"), std::string::npos)
      << listed.out;
}

// Images looked up in disc lists: a match, a bad dump of a listed disc, an
// image in no list, a zipped list, a list with only CRC32 and MD5; lists
// that declare entities or are malformed are refused in one line, and a
// DOCTYPE that names a DTD on the network is read without fetching it.
TEST(HashCli, DiscListsTellTheGoodDump) {
  TempDir dir;
  const Bytes image = MixedImage(48, 97, 8);
  WriteAll(dir.Path("good.iso"), image);
  Bytes changed = image;
  changed[5000] ^= 1;
  WriteAll(dir.Path("Game (USA).iso"), changed);
  WriteAll(dir.Path("other.iso"), MixedImage(40, 98, 8));
  ASSERT_EQ(RunCli(dir, {"compress", "-q", "--format", "zso", dir.Path("good.iso"), dir.Path("good.zso")}).status, 0);
  int status = -1;
  const auto tool = [&](const char* name) {
    return Shell(std::string(name) + " '" + dir.Path("good.iso") + "' | cut -d' ' -f1", status).substr(0, name[0] == 's' ? 40 : 32);
  };
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08lx", crc32_z(crc32(0, Z_NULL, 0), image.data(), image.size()));
  const std::string size = std::to_string(image.size());
  const std::string dat =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
      "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
      "<datafile>\n"
      "  <game name=\"Game &amp; Co (USA)\">\n"
      "    <rom name=\"Game (USA).iso\" size=\"" + size + "\" crc=\"" + crc + "\" md5=\"" + tool("md5sum") +
      "\" sha1=\"" + tool("sha1sum") + "\"/>\n"
      "  </game>\n"
      "</datafile>\n";
  WriteAll(dir.Path("list.dat"), Text(dat));
  // The same disc in a list that gives no SHA-1, zipped.
  std::string noSha1 = dat;
  noSha1.erase(noSha1.find(" sha1="), 48);
  zip_t* archive = zip_open(dir.Path("list.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
  ASSERT_NE(archive, nullptr);
  zip_source_t* source = zip_source_buffer(archive, noSha1.data(), noSha1.size(), 0);
  ASSERT_GE(zip_file_add(archive, "Sony - PlayStation Portable.dat", source, 0), 0);
  ASSERT_EQ(zip_close(archive), 0);

  struct Row {
    const char* name;
    std::string list, image;
    int status;
    std::string said;
  };
  const Row rows[] = {
      {"a match", "list.dat", "good.zso", 0, "matches: Game & Co (USA) (Game (USA).iso)"},
      {"a bad dump of a listed disc", "list.dat", "Game (USA).iso", 1, "differs from Game & Co (USA): not the good dump"},
      {"an image in no list", "list.dat", "other.iso", 1, "not in the list"},
      {"a zipped list without SHA-1", "list.zip", "good.zso", 0, "matches: Game & Co (USA) (Game (USA).iso)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome out = RunCli(dir, {"verify", "--dat", dir.Path(row.list), dir.Path(row.image)});
    EXPECT_EQ(out.status, row.status) << out.err;
    EXPECT_NE(out.out.find(dir.Path(row.image) + ": " + row.said + "\n"), std::string::npos) << out.out;
  }

  const struct {
    const char* name;
    std::string text, said;
  } refused[] = {
      {"entities", "<?xml version=\"1.0\"?>\n<!DOCTYPE d [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;\">]>\n<d>&b;</d>\n",
       "line 2: it declares XML entities, which are not expanded"},
      {"malformed", "<datafile>\n<game name=\"x\">\n</datafile>\n", "line 3: mismatched tag"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    WriteAll(dir.Path("bad.dat"), Text(row.text));
    const Outcome out = RunCli(dir, {"verify", "--dat", dir.Path("bad.dat"), dir.Path("good.zso")});
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.err, "tarvik-cli: " + dir.Path("bad.dat") + ": " + row.said + "\n");
    EXPECT_EQ(out.out, "");
  }
}

}  // namespace
