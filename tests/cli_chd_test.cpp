// CHD through tarvik-cli as a user runs it: files chdman accepts and restores
// byte for byte, chdman's own files restored and converted, and damaged or
// hostile files told in one line each.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "cli_runner.h"
#include "core/formats/chd_layout.h"
#include "test_support.h"

namespace {

using namespace tarvik;
using namespace tarvik::test;

constexpr std::size_t kSector = 2048;

// A disc with sectors repeated from earlier ones, ending inside a sector.
Bytes RepeatingImage() {
  Bytes image = MixedImage(300, 91, 8);
  const Bytes again(image.begin() + 10 * kSector, image.begin() + 40 * kSector);
  image.insert(image.end(), again.begin(), again.end());
  image.resize(image.size() - 700);
  return image;
}

Bytes Padded(Bytes image) {
  image.resize((image.size() + kSector - 1) / kSector * kSector, 0);
  return image;
}

// Tarvik's CHD at levels 1, 4 (zlib alone) and 9 (lzma and zlib), the same
// file for 1, 2 and 4 threads; chdman verifies it, restores the padded image
// and shows what the emulators look for; Tarvik's info, verify and
// decompression agree.
TEST(ChdCli, WritesWhatChdmanVerifiesAndRestores) {
  TempDir dir;
  const Bytes image = RepeatingImage();
  WriteAll(dir.Path("disc.iso"), image);
  const struct {
    int level;
    const char* codecs;
  } rows[] = {{1, "zlib (Deflate)"}, {4, "zlib (Deflate)"}, {9, "lzma (LZMA), zlib (Deflate)"}};
  for (const auto& row : rows) {
    SCOPED_TRACE("level " + std::to_string(row.level));
    Bytes first;
    for (const char* threads : {"1", "2", "4"}) {
      const Outcome made = RunCli(dir, {"compress", "-f", "-q", "--threads", threads, "-" + std::to_string(row.level),
                                        "--format", "chd", dir.Path("disc.iso"), dir.Path("disc.chd")});
      ASSERT_EQ(made.status, 0) << made.err;
      const Bytes written = ReadAll(dir.Path("disc.chd"));
      if (first.empty()) first = written;
      EXPECT_TRUE(written == first) << threads << " threads";
    }
    int status = -1;
    const std::string verify = Shell("chdman verify -i '" + dir.Path("disc.chd") + "'", status);
    EXPECT_EQ(status, 0) << verify;
    EXPECT_NE(verify.find("Raw SHA1 verification successful!"), std::string::npos) << verify;
    EXPECT_NE(verify.find("Overall SHA1 verification successful!"), std::string::npos) << verify;
    const std::string extract =
        Shell("chdman extractraw -f -i '" + dir.Path("disc.chd") + "' -o '" + dir.Path("chdman.iso") + "'", status);
    ASSERT_EQ(status, 0) << extract;
    EXPECT_TRUE(ReadAll(dir.Path("chdman.iso")) == Padded(image));
    const std::string info = Shell("chdman info -v -i '" + dir.Path("disc.chd") + "'", status);
    for (const std::string shown : {"Hunk Size:    2,048", "Unit Size:    2,048", "Tag='DVD '", "Copy from self"})
      EXPECT_NE(info.find(shown), std::string::npos) << shown << "\n" << info;
    EXPECT_NE(info.find(row.codecs), std::string::npos) << info;

    const Outcome checked = RunCli(dir, {"verify", dir.Path("disc.chd")});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.out, dir.Path("disc.chd") + ": sound, 330 blocks, the image's SHA-1 checked\n");
    const Outcome json = RunCli(dir, {"info", "--json", dir.Path("disc.chd")});
    for (const std::string field : {"\"format\": \"chd\"", "\"hunk_size\": 2048", "\"unit_size\": 2048",
                                    "\"hunks\": 330", "\"metadata\": [\"DVD \"]", "\"overall_sha1_ok\": true"})
      EXPECT_NE(json.out.find(field), std::string::npos) << field << "\n" << json.out;
    EXPECT_EQ(json.out.find("\"reference_hunks\": 0,"), std::string::npos) << json.out;
    const Outcome back = RunCli(dir, {"decompress", "-f", "-q", dir.Path("disc.chd"), dir.Path("back.iso")});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(ReadAll(dir.Path("back.iso")) == Padded(image));
  }
}

// chdman's own files (no metadata, several hunk sizes and codec sets)
// restore exactly, are sound with their SHA-1 checked (the uncompressed
// layout holds none), and convert straight into every other format and back.
TEST(ChdCli, ChdmanFilesRestoreAndConvertToEveryFormat) {
  TempDir dir;
  const Bytes image = Padded(RepeatingImage());
  WriteAll(dir.Path("disc.iso"), image);
  for (const char* codecs : {"lzma,zlib,huff,flac", "none"}) {
    for (const char* hunk : {"2048", "8192"}) {
      SCOPED_TRACE(std::string(codecs) + ", hunks of " + hunk);
      int status = -1;
      const std::string made = Shell("chdman createraw -f -i '" + dir.Path("disc.iso") + "' -o '" +
                                         dir.Path("c.chd") + "' -hs " + hunk + " -us 2048 -c " + codecs,
                                     status);
      ASSERT_EQ(status, 0) << made;
      const Outcome checked = RunCli(dir, {"verify", dir.Path("c.chd")});
      EXPECT_EQ(checked.status, 0) << checked.err;
      EXPECT_EQ(checked.out.find("the image's SHA-1 checked") != std::string::npos, std::string(codecs) != "none")
          << checked.out;
      const Outcome back = RunCli(dir, {"decompress", "-f", "-q", dir.Path("c.chd"), dir.Path("back.iso")});
      ASSERT_EQ(back.status, 0) << back.err;
      EXPECT_TRUE(ReadAll(dir.Path("back.iso")) == image);
      for (const char* format : {"cso", "zso", "cso2"}) {
        const Outcome into = RunCli(dir, {"compress", "-f", "-q", "--format", format, dir.Path("c.chd"), dir.Path("x")});
        ASSERT_EQ(into.status, 0) << format << ": " << into.err;
        const Outcome out = RunCli(dir, {"decompress", "-f", "-q", dir.Path("x"), dir.Path("back.iso")});
        ASSERT_EQ(out.status, 0) << out.err;
        EXPECT_TRUE(ReadAll(dir.Path("back.iso")) == image) << format;
      }
    }
  }
}

// A DVD kept as chdman's hard disk of 2048-byte sectors (createhd -ss
// 2048, as PS2 users made them before chdman had a DVD command): read as
// the DVD it holds, and info says so; a hard disk of other sectors is not
// a disc image.
TEST(ChdCli, AHardDiskOfDvdSectorsIsReadAsTheDvd) {
  TempDir dir;
  const Bytes image = Padded(RepeatingImage());
  WriteAll(dir.Path("disc.iso"), image);
  for (const char* sector : {"2048", "512"}) {
    SCOPED_TRACE(sector);
    int status = -1;
    const std::string made = Shell("chdman createhd -f -i '" + dir.Path("disc.iso") + "' -o '" + dir.Path("hd.chd") +
                                       "' -ss " + sector,
                                   status);
    ASSERT_EQ(status, 0) << made;
    const Outcome info = RunCli(dir, {"info", dir.Path("hd.chd")});
    const Outcome back = RunCli(dir, {"decompress", "-f", "-q", dir.Path("hd.chd"), dir.Path("back.iso")});
    if (std::string(sector) == "512") {
      EXPECT_EQ(info.status, 1);
      EXPECT_EQ(info.err, "tarvik-cli: " + dir.Path("hd.chd") + ": is a hard-disk image, not a DVD image\n");
      EXPECT_EQ(back.status, 1);
      continue;
    }
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("metadata       GDDD (a hard disk of 2048-byte sectors, read as the DVD it holds)"),
              std::string::npos) << info.out;
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(ReadAll(dir.Path("back.iso")) == image);
    const Outcome checked = RunCli(dir, {"verify", dir.Path("hd.chd")});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(checked.out.find("the image's SHA-1 checked"), std::string::npos) << checked.out;
  }
}

// A CHD of `image` in stored hunks, put together from its parts after
// `change` has had its way with the map and the header: shapes no writer
// makes. Hunks the map adds past the image repeat its last sector. Metadata: none, or one entry tagged `tag`.
Bytes BuiltChd(const Bytes& image, const std::function<void(std::vector<chd::MapEntry>&, chd::Header&)>& change,
               std::uint32_t tag = 0) {
  chd::Header header;
  header.codecs = {chd::kZlib, 0, 0, 0};
  header.logicalBytes = image.size();
  header.hunkBytes = kSector;
  header.unitBytes = kSector;
  Bytes file(chd::kHeaderBytes);
  std::vector<chd::MetadataChecksum> checksummed;
  if (tag != 0) {
    header.metaOffset = file.size();
    const std::vector<std::uint8_t> entry = chd::EncodeMetadata(tag, 0x01, {0}, 0);
    file.insert(file.end(), entry.begin(), entry.end());
    const std::uint8_t zero = 0;
    checksummed.push_back({tag, chd::Sha1::Of(&zero, 1)});
  }
  std::vector<chd::MapEntry> map(image.size() / kSector);
  for (std::size_t i = 0; i < map.size(); ++i)
    map[i] = {chd::kStored, kSector, 0, chd::Crc16(image.data() + i * kSector, kSector)};
  header.rawSha1 = chd::Sha1::Of(image.data(), image.size());
  change(map, header);
  // The stored hunks back to back, in order, as the map places them.
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (map[i].type != chd::kStored) continue;
    map[i].offset = file.size();
    const auto from = image.begin() + static_cast<std::ptrdiff_t>(std::min(i * kSector, image.size() - kSector));
    file.insert(file.end(), from, from + kSector);
  }
  header.mapOffset = file.size();
  const std::vector<std::uint8_t> encoded = chd::EncodeMap(map, kSector);
  file.insert(file.end(), encoded.begin(), encoded.end());
  header.overallSha1 = chd::OverallSha1(header.rawSha1, checksummed);
  const auto head = chd::EncodeHeader(header);
  std::copy(head.begin(), head.end(), file.begin());
  return file;
}

// Damaged and hostile CHDs: one line each, from verify and from
// decompression alike, nothing written, never a crash.
TEST(ChdCli, DamagedAndHostileFilesAreToldInOneLine) {
  TempDir dir;
  const Bytes image = Padded(MixedImage(64, 92, 8));
  WriteAll(dir.Path("disc.iso"), image);
  ASSERT_EQ(RunCli(dir, {"compress", "-q", "--format", "chd", dir.Path("disc.iso"), dir.Path("good.chd")}).status, 0);
  const Bytes good = ReadAll(dir.Path("good.chd"));
  const std::uint64_t mapOffset = BE(good, 40, 8);
  const auto patched = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    Bytes copy = good;
    std::copy(bytes.begin(), bytes.end(), copy.begin() + static_cast<std::ptrdiff_t>(at));
    return copy;
  };
  const auto unchanged = [](std::vector<chd::MapEntry>&, chd::Header&) {};
  Bytes cut = good;
  cut.resize(mapOffset + 10);
  Bytes hunk = BuiltChd(image, unchanged);
  hunk[chd::kHeaderBytes + 3 * kSector + 5] ^= 0x40;  // inside stored hunk 3
  struct Row {
    const char* name;
    Bytes file;
    std::string verify;      // verify's line, after "PATH: "
    std::string decompress;  // decompression's, after "PATH: "
  };
  const std::string nothing = "; nothing was written (--keep-partial keeps the blocks before it)";
  const Row rows[] = {
      {"a changed byte in a hunk", hunk, "block 3: its bytes do not match its checksum",
       "damaged at block 3 (its bytes do not match its checksum)" + nothing},
      {"a changed map", patched(mapOffset + 10, {0xA5, 0x5A}), "its map does not match its checksum",
       "its map does not match its checksum"},
      {"a map length past the file", patched(mapOffset, {0x7F}), "its map runs past the end of the file",
       "its map runs past the end of the file"},
      {"a reference to a later hunk",
       BuiltChd(image, [](std::vector<chd::MapEntry>& map, chd::Header&) { map[5] = {chd::kSelf, 0, 9, 0}; }),
       "block 5: it refers to hunk 9, not an earlier one", "damaged at block 5 (it refers to hunk 9, not an earlier one)" + nothing},
      {"a parent", BuiltChd(image, [](std::vector<chd::MapEntry>&, chd::Header& h) { h.parentSha1[0] = 1; }),
       "is a CHD that needs its parent CHD", "is a CHD that needs its parent CHD"},
      {"a CD track list that does not read", BuiltChd(image, unchanged, chd::FourCC("CHT2")),
       "its track list does not read: \"\"", "its track list does not read: \"\""},
      {"a hard disk", BuiltChd(image, unchanged, chd::FourCC("GDDD")), "is a hard-disk image, not a DVD image",
       "is a hard-disk image, not a DVD image"},
      {"a v4 header", patched(12, {0, 0, 0, 4}),
       "is a CHD of version 4, which this reader does not take; convert it to version 5 with chdman copy",
       "is a CHD of version 4, which this reader does not take; convert it to version 5 with chdman copy"},
      {"a huge logical size", patched(32, {0x7F}),
       "its image is larger than any disc: more than the 4194304 hunks CHD readers take",
       "its image is larger than any disc: more than the 4194304 hunks CHD readers take"},
      {"cut short", cut, "its map lies past the end of the file", "its map lies past the end of the file"},
      {"a raw SHA-1 the overall one does not follow", patched(64, {static_cast<std::uint8_t>(good[64] ^ 1)}),
       "its overall SHA-1 is not the one its raw SHA-1 and metadata make",
       "its overall SHA-1 is not the one its raw SHA-1 and metadata make"},
      {"another image's SHA-1, the overall one made of it",
       BuiltChd(image, [](std::vector<chd::MapEntry>&, chd::Header& h) { h.rawSha1[0] ^= 1; }),
       "every block restores, but the image does not match the SHA-1 the file holds",
       "every block restores, but the image does not match the SHA-1 the file holds: the file is damaged; nothing "
       "was written"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.Path("bad.chd");
    WriteAll(path, row.file);
    const Outcome verify = RunCli(dir, {"verify", path});
    EXPECT_EQ(verify.status, 1);
    if (row.verify.rfind("block", 0) == 0) {
      EXPECT_EQ(verify.out, path + ": " + row.verify + "\n");
      EXPECT_EQ(verify.err, "tarvik-cli: " + path + ": 1 of 64 blocks damaged\n");
    } else {
      EXPECT_EQ(verify.err, "tarvik-cli: " + path + ": " + row.verify + "\n");
    }
    const Outcome back = RunCli(dir, {"decompress", "-q", path, dir.Path("bad.iso")});
    EXPECT_EQ(back.status, 1);
    EXPECT_EQ(back.err, "tarvik-cli: " + path + ": " + row.decompress + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.Path("bad.iso")));
  }
}

// A small file whose map claims the most hunks a disc can have (all but the
// first a reference to it, as a sparse image's CHD is): its map of runs is
// read within bounded memory, and a claim beyond any disc is refused before
// anything is allocated.
TEST(ChdCli, HostileMapsStayWithinMemory) {
  TempDir dir;
  const Bytes sector = Padded(MixedImage(1, 93, 1));
  const std::uint64_t most = std::uint64_t{1} << 22;
  Bytes file = BuiltChd(sector, [&](std::vector<chd::MapEntry>& map, chd::Header& header) {
    map.resize(most, chd::MapEntry{chd::kSelf, 0, 0, 0});
    header.logicalBytes = most * kSector;
  });
  ASSERT_LT(file.size(), 16384u);  // the map's runs count the references
  WriteAll(dir.Path("many.chd"), file);
  Outcome info;
  const long infoPeak = PeakKiB(dir, {"info", dir.Path("many.chd")}, info);
  if (kPeaksAreTrue) {
    EXPECT_LT(infoPeak, 64 * 1024);
  }
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("4194303 references"), std::string::npos) << info.out;

  file[32] = 0x01;  // a logical size of 2^56: more hunks than any disc
  WriteAll(dir.Path("more.chd"), file);
  Outcome refused;
  const long refusedPeak = PeakKiB(dir, {"verify", dir.Path("more.chd")}, refused);
  if (kPeaksAreTrue) {
    EXPECT_LT(refusedPeak, 16 * 1024);
  }
  EXPECT_EQ(refused.err, "tarvik-cli: " + dir.Path("more.chd") +
                             ": its image is larger than any disc: more than the 4194304 hunks CHD readers take\n");
}

// Metadata chains made to hold a reader: an entry that names itself as the
// next, entries that share their bytes, a chain too long. Each is refused at
// once, in one line, within bounded memory, by info and verify alike.
TEST(ChdCli, HostileMetadataIsRefusedAtOnce) {
  TempDir dir;
  const Bytes image = Padded(MixedImage(8, 94, 1));
  const Bytes good = BuiltChd(image, [](std::vector<chd::MapEntry>&, chd::Header&) {});
  // `entries` appended to the file, the header's chain starting at the
  // first one.
  const auto withMetadata = [&](const std::function<Bytes(std::uint64_t at)>& entries) {
    Bytes file = good;
    const std::uint64_t at = file.size();
    const Bytes tail = entries(at);
    file.insert(file.end(), tail.begin(), tail.end());
    for (int k = 0; k < 8; ++k) file[48 + k] = static_cast<std::uint8_t>(at >> (56 - 8 * k));
    return file;
  };
  const auto entry = [](std::uint64_t length, std::uint64_t next) {
    return chd::EncodeMetadata(chd::FourCC("DVD "), 0x01, Bytes(length, ' '), next);
  };
  const struct {
    const char* name;
    Bytes file;
    std::string words;
  } rows[] = {
      {"1 MiB entry that names itself", withMetadata([&](std::uint64_t at) { return entry(1 << 20, at); }),
       "its metadata runs in a circle"},
      {"16 MiB entries one byte apart", withMetadata([&](std::uint64_t at) {
         Bytes chain = entry((16 << 20) - 1, at + 1);  // the next one starts inside this one
         chain.resize(chain.size() + 64, 0);
         return chain;
       }),
       "its metadata entries overlap"},
      {"a chain of 2000 small entries", withMetadata([&](std::uint64_t at) {
         Bytes chain;
         for (int k = 0; k < 2000; ++k) {
           const Bytes one = entry(4, k + 1 < 2000 ? at + (k + 1) * 20 : 0);
           chain.insert(chain.end(), one.begin(), one.end());
         }
         return chain;
       }),
       "its metadata has more than 1024 entries"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.Path("meta.chd");
    WriteAll(path, row.file);
    for (const char* command : {"info", "verify"}) {
      Outcome o;
      const auto start = std::chrono::steady_clock::now();
      const long peak = PeakKiB(dir, {command, path}, o);
      // Minutes before these limits; well under a second with them (the
      // bound leaves room for a loaded machine).
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
      if (kPeaksAreTrue) {
        EXPECT_LT(peak, 64 * 1024);
      }
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.err, "tarvik-cli: " + path + ": " + row.words + "\n");
    }
  }
}

// An image larger than CHD's readers take is refused before a byte is
// written; the same image still becomes a CSO.
TEST(ChdCli, AnImagePastWhatReadersTakeIsRefusedBeforeWriting) {
  TempDir dir;
  const std::string big = dir.Path("big.iso");
  {
    std::ofstream(big).close();
  }
  std::filesystem::resize_file(big, (std::uint64_t{1} << 33) + kSector);  // one sector past 2^22
  const Outcome o = RunCli(dir, {"compress", "--format", "chd", big});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "tarvik-cli: " + big +
                       ": its image is larger than a CHD's readers take (8589934592 bytes at most; the largest disc, a "
                       "PS2 dual-layer DVD, is 8,547,991,552); nothing was written\n");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("big.chd")));
}

}  // namespace

namespace {

// info and verify say the same of a file: a CHD of the uncompressed layout
// (no SHA-1 stored) is sound to both, with no claim about a SHA-1 it does
// not hold; a refused file is one JSON object with its error in both; one
// block is "1 block".
TEST(ChdCli, InfoAndVerifyAgreeAboutAFile) {
  TempDir dir;
  WriteAll(dir.Path("disc.iso"), Padded(MixedImage(16, 95, 4)));
  int status = -1;
  Shell("chdman createraw -f -c none -hs 2048 -us 2048 -i '" + dir.Path("disc.iso") + "' -o '" + dir.Path("plain.chd") +
            "'",
        status);
  ASSERT_EQ(status, 0);
  const Outcome info = RunCli(dir, {"info", dir.Path("plain.chd")});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("  raw SHA-1      none stored\n  overall SHA-1  none stored\n"), std::string::npos) << info.out;
  EXPECT_NE(RunCli(dir, {"info", "--json", dir.Path("plain.chd")}).out.find("\"overall_sha1_ok\": null}"),
            std::string::npos);
  const Outcome verify = RunCli(dir, {"verify", dir.Path("plain.chd")});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.out.rfind(dir.Path("plain.chd") + ": sound, 16 blocks: every block decodes", 0), 0u) << verify.out;

  WriteAll(dir.Path("one.iso"), MixedImage(1, 96, 1));
  ASSERT_EQ(RunCli(dir, {"compress", "-q", dir.Path("one.iso")}).status, 0);
  EXPECT_EQ(RunCli(dir, {"verify", dir.Path("one.cso")}).out.rfind(dir.Path("one.cso") + ": sound, 1 block: ", 0), 0u);

  WriteAll(dir.Path("junk.cso"), Bytes(100, 'x'));
  for (const char* command : {"info", "verify"}) {
    SCOPED_TRACE(command);
    const Outcome o = RunCli(dir, {command, "--json", dir.Path("none.cso"), dir.Path("junk.cso"), dir.Path("one.cso")});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out.rfind("{\"file\": \"" + dir.Path("none.cso") +
                              "\", \"error\": \"cannot open: no such file or directory\"}\n{\"file\": \"" +
                              dir.Path("junk.cso") + "\", \"error\": \"",
                          0),
              0u)
        << o.out;
    EXPECT_NE(o.out.find("{\"file\": \"" + dir.Path("one.cso") + "\", \"format\": \"cso1\""), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("tarvik-cli: " + dir.Path("junk.cso") + ": "), std::string::npos) << o.err;
  }
}

}  // namespace
