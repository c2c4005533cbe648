// The image's checksums through tarvik-cli verify --hash: the same as
// sha1sum, md5sum and zlib's crc32 over the restored image, for every
// format and any number of threads; what verify says it proved.
#include <gtest/gtest.h>
#include <zlib.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cli_runner.h"
#include "core/image_hashes.h"
#include "test_support.h"

namespace {

using namespace tarvik;
using namespace tarvik::test;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// sha1sum's word for `path`.
std::string ImageDigestsHex(const std::string& path) {
  int status = -1;
  return Shell("sha1sum '" + path + "' | cut -d' ' -f1", status).substr(0, 40);
}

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
  ASSERT_TRUE(WriteArchive(dir.Path("list.zip"), "zip", {{"Sony - PlayStation Portable.dat", noSha1}}));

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

// A zip of one list whose central directory names the list's bytes under
// `names` entries: every entry but the first shares the first one's bytes.
Bytes ZipSharingOneEntry(const TempDir& dir, const std::string& list, int names) {
  const std::string path = dir.Path("one.zip");
  WriteArchive(path, "zip", {{"l00.dat", list}});
  const Bytes zip = ReadAll(path);
  // The end record (22 bytes, no comment) and the one central entry before it.
  const std::size_t end = zip.size() - 22;
  const std::size_t central = LE32(zip, end + 16);
  const Bytes entry(zip.begin() + static_cast<std::ptrdiff_t>(central), zip.begin() + static_cast<std::ptrdiff_t>(end));
  Bytes out(zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(central));
  for (int k = 0; k < names; ++k) {
    Bytes copy = entry;
    copy[46 + 1] = static_cast<std::uint8_t>('0' + k / 10);  // "lNN.dat"
    copy[46 + 2] = static_cast<std::uint8_t>('0' + k % 10);
    out.insert(out.end(), copy.begin(), copy.end());
  }
  Bytes record(zip.begin() + static_cast<std::ptrdiff_t>(end), zip.end());
  record[8] = record[10] = static_cast<std::uint8_t>(names);  // entries on this disk, in all
  const std::uint32_t size = static_cast<std::uint32_t>(entry.size() * names);
  for (int k = 0; k < 4; ++k) record[12 + k] = static_cast<std::uint8_t>(size >> (8 * k));
  out.insert(out.end(), record.begin(), record.end());
  return out;
}

// Lists as they come from other tools: windows-1252 and Latin-1 names, a
// .dat and a .zip of the same list (one game, named once), games sharing
// one disc (all named). Lists that would hold the program are refused at
// once in one line: a zip whose entries share one large stream, an entry
// that claims more than a list can be, an entity no one declared, the older
// text format; a stop while a list is read ends the run.
TEST(HashCli, ListsFromOtherToolsAndHostileLists) {
  TempDir dir;
  const Bytes image = MixedImage(16, 99, 4);
  WriteAll(dir.Path("disc.iso"), image);
  const std::string sha1 = ImageDigestsHex(dir.Path("disc.iso"));
  const std::string rom = "<rom name=\"disc.iso\" size=\"" + std::to_string(image.size()) + "\" sha1=\"" + sha1 + "\"/>";
  const auto list = [&](const std::string& encoding, const std::string& games) {
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n<datafile>\n" + games + "</datafile>\n";
  };
  // "Pok\xE9mon" in both single-byte encodings; "\x92" is windows-1252's right quote.
  WriteAll(dir.Path("cp1252.dat"), Text(list("windows-1252", "<game name=\"Pok\xE9mon\x92s Disc\">" + rom + "</game>\n")));
  WriteAll(dir.Path("latin1.dat"), Text(list("ISO-8859-1", "<game name=\"Pok\xE9mon\">" + rom + "</game>\n")));
  // UTF-16, little-endian after its mark: each Latin-1 byte and a zero.
  Bytes utf16{0xFF, 0xFE};
  for (const char c : list("UTF-16", "<game name=\"Pok\xE9mon\">" + rom + "</game>\n"))
    utf16.insert(utf16.end(), {static_cast<std::uint8_t>(c), 0});
  WriteAll(dir.Path("utf16.dat"), utf16);
  WriteAll(dir.Path("shared.dat"), Text(list("UTF-8", "<game name=\"Game A\">" + rom + "</game>\n<game name=\"Game B\">" +
                                                          rom + "</game>\n")));
  const struct {
    const char* name;
    std::vector<std::string> lists;
    std::string said;
  } rows[] = {
      {"windows-1252", {"cp1252.dat"}, "matches: Pok\u00e9mon\u2019s Disc (disc.iso)"},
      {"Latin-1", {"latin1.dat"}, "matches: Pok\u00e9mon (disc.iso)"},
      {"UTF-16", {"utf16.dat"}, "matches: Pok\u00e9mon (disc.iso)"},
      {"one disc, two games", {"shared.dat"}, "matches: Game A (disc.iso); Game B (disc.iso)"},
      {"the same list twice", {"shared.dat", "shared.dat"}, "matches: Game A (disc.iso); Game B (disc.iso)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args{"verify"};
    for (const std::string& name : row.lists) args.insert(args.end(), {"--dat", dir.Path(name)});
    args.push_back(dir.Path("disc.iso"));
    const Outcome out = RunCli(dir, args);
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_NE(out.out.find(dir.Path("disc.iso") + ": " + row.said + "\n"), std::string::npos) << out.out;
  }

  // 64 MiB of blanks in a list: a stream of tens of KiB (the list itself
  // let go before memory is measured: a child starts with its parent's).
  // Named 40 times, or claiming a GiB, it is still read once, as it is.
  Bytes shared, claims, past;
  {
    const std::string blanks = "<datafile>" + std::string(64 << 20, ' ') + "</datafile>\n";
    shared = ZipSharingOneEntry(dir, blanks, 40);
    claims = ZipSharingOneEntry(dir, blanks, 1);
    const std::string more = "<datafile>" + std::string(257 << 20, ' ') + "</datafile>\n";
    ASSERT_TRUE(WriteArchive(dir.Path("past.zip"), "zip", {{"l00.dat", more}}));
    past = ReadAll(dir.Path("past.zip"));
  }
  const std::size_t central = LE32(claims, claims.size() - 22 + 16);
  claims[central + 24 + 3] = 0x40;  // an uncompressed size of 1 GiB and more
  for (const auto& [name, file] : {std::pair{"shared.zip", shared}, std::pair{"claims.zip", claims}}) {
    SCOPED_TRACE(name);
    WriteAll(dir.Path(name), file);
    Outcome out;
    const long peak = PeakKiB(dir, {"verify", "--no-cache", "--dat", dir.Path(name), dir.Path("disc.iso")}, out);
    if (kPeaksAreTrue) {
      EXPECT_LT(peak, 64 * 1024);
    }
    EXPECT_EQ(out.err, "");
    EXPECT_NE(out.out.find(dir.Path("disc.iso") + ": not in the list\n"), std::string::npos) << out.out;
  }
  const struct {
    const char* name;
    Bytes file;
    std::string said;
  } refused[] = {
      {"a member inflating past any list", past, "l00.dat: the lists in it are larger than 256 MiB"},
      {"an entity no one declared",
       Text("<?xml version=\"1.0\"?>\n<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
            "\"http://www.logiqx.com/Dats/datafile.dtd\">\n<datafile>\n<game name=\"A &foo; B\">\n"),
       "line 4: the entity &foo; is not declared"},
      {"an INI list", Text("[CREDITS]\nauthor=someone\n[GAMES]\n"),
       "not a disc list (a Logiqx XML or clrmamepro .dat file, as the preservation projects publish)"},
      {"a clrmamepro list cut short", Text("clrmamepro (\n\tname \"Sony - PlayStation 2\"\n)\ngame (\n\tname \"A\"\n"),
       "line 4: this block is never closed"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.Path(row.file[0] == 'P' ? "bad.zip" : "bad.dat");
    WriteAll(path, row.file);
    Outcome out;
    const long peak = PeakKiB(dir, {"verify", "--dat", path, dir.Path("disc.iso")}, out);
    if (kPeaksAreTrue) {
      EXPECT_LT(peak, 64 * 1024);
    }
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.err, "tarvik-cli: " + path + ": " + row.said + "\n");
    EXPECT_EQ(out.out, "");
  }

  // A SIGTERM while a long list is read (as its fifth stretch is): the run
  // ends there, in its words.
  WriteAll(dir.Path("long.dat"), Text("<datafile>" + std::string(64 << 20, ' ') + "</datafile>\n"));
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  const Outcome out = Finish(dir, StartCliTracedAt(dir, {"verify", "--dat", dir.Path("long.dat"), dir.Path("disc.iso")},
                                                   dir.Path("long.dat"), 5, "signal=SIGTERM"));
  EXPECT_EQ(out.status, 143);
  EXPECT_EQ(out.err, "tarvik-cli: " + dir.Path("long.dat") + ": interrupted while the list was read\n");
}

}  // namespace
