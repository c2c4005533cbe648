// Blocks and hunks of other sizes than 2048 (--block): every size round-trips
// through Tarvik; a CSO reader written here with zlib alone restores every
// CSO size, chdman verifies and extracts every CHD size; the same bytes on
// any number of threads; and the sizes a format's readers cannot take are
// refused in one line.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "cd_fixtures.h"
#include "cli_runner.h"
#include "sample_images.h"
#include "test_support.h"

namespace {

using namespace tarvik::test;

std::uint32_t LE32(const Bytes& bytes, std::size_t at) {
  return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
         std::uint32_t(bytes[at + 3]) << 24;
}

// A CSO v1 file restored as its readers do, with zlib alone: the header's
// size and block size, the index, each block raw deflate (or stored, bit 31),
// the last one cut to the image's size.
Bytes RestoreCsoWithZlib(const Bytes& cso) {
  const std::uint64_t total = LE32(cso, 8) | std::uint64_t(LE32(cso, 12)) << 32;
  const std::uint32_t blockSize = LE32(cso, 16);
  const unsigned shift = cso[21];
  const std::uint64_t blocks = (total + blockSize - 1) / blockSize;
  Bytes image;
  for (std::uint64_t i = 0; i < blocks; ++i) {
    const std::uint32_t entry = LE32(cso, 24 + 4 * i), next = LE32(cso, 24 + 4 * (i + 1));
    const std::uint64_t from = std::uint64_t(entry & 0x7FFFFFFF) << shift, to = std::uint64_t(next & 0x7FFFFFFF) << shift;
    Bytes block(blockSize);
    if (entry & 0x80000000u) {
      std::copy(cso.begin() + from, cso.begin() + from + blockSize, block.begin());
    } else {
      z_stream z{};
      inflateInit2(&z, -15);
      z.next_in = const_cast<std::uint8_t*>(cso.data() + from);
      z.avail_in = static_cast<uInt>(to - from);
      z.next_out = block.data();
      z.avail_out = blockSize;
      const int code = inflate(&z, Z_FINISH);
      inflateEnd(&z);
      if (code != Z_STREAM_END || z.total_out != blockSize) return {};
    }
    image.insert(image.end(), block.begin(), block.begin() + std::min<std::uint64_t>(blockSize, total - i * blockSize));
  }
  return image;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Each size, for CSO (and CSO v2) and for CHD: back through Tarvik, through
// zlib alone or chdman; the last block of an image that does not fill it is
// the image's, its zeros not counted.
TEST(CliBlock, EverySizeRoundTrips) {
  TempDir dir;
  // 150 sectors and half a sector: no size fills its last block.
  Bytes image = MixedImage(151, 31, 4);
  image.resize(image.size() - 1024);
  WriteAll(dir.Path("game.iso"), image);
  Bytes sectors = image;
  sectors.resize(151 * 2048, 0);
  const struct {
    const char* format;
    const char* block;
  } rows[] = {{"cso", "2048"}, {"cso", "4096"}, {"cso", "16k"}, {"cso", "65536"}, {"cso2", "32k"},
              {"chd", "2048"}, {"chd", "6144"}, {"chd", "16k"}, {"chd", "64k"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.format) + " " + row.block);
    const std::string packed = dir.Path("game." + std::string(row.format));
    const Outcome made = RunCli(dir, {"-f", "--format", row.format, "--block", row.block, dir.Path("game.iso"), "-o", packed});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find("(1024 zero bytes added to fill the last block)"), std::string::npos) << made.out;
    ASSERT_EQ(RunCli(dir, {"-d", "-f", "-q", packed, "-o", dir.Path("back.iso")}).status, 0);
    EXPECT_TRUE(ReadAll(dir.Path("back.iso")) == sectors);
    const Outcome info = RunCli(dir, {"info", "--json", packed});
    const std::string size = std::to_string(std::string(row.block).back() == 'k'
                                                ? 1024 * std::stoi(row.block)
                                                : std::stoi(row.block));
    EXPECT_NE(info.out.find((std::string(row.format) == "chd" ? "\"hunk_size\": " : "\"block_size\": ") + size),
              std::string::npos)
        << info.out;
    if (std::string(row.format) == "cso") {
      EXPECT_TRUE(RestoreCsoWithZlib(ReadAll(packed)) == sectors);
    } else if (std::string(row.format) == "chd") {
      int status = 0;
      const std::string said = Shell("chdman verify -i " + Quoted(packed) + " 2>&1 && chdman extractraw -f -i " +
                                         Quoted(packed) + " -o " + Quoted(dir.Path("raw.bin")) + " 2>&1",
                                     status);
      ASSERT_EQ(status, 0) << said;
      EXPECT_TRUE(ReadAll(dir.Path("raw.bin")) == sectors);
    }
  }
  // The same file on any number of threads.
  for (const char* format : {"cso", "chd"}) {
    SCOPED_TRACE(format);
    Bytes first;
    for (const char* threads : {"1", "2", "4"}) {
      ASSERT_EQ(RunCli(dir, {"-f", "-q", "-T", threads, "--format", format, "--block", "16k", dir.Path("game.iso"), "-o",
                             dir.Path("t.out")})
                    .status,
                0);
      if (first.empty()) first = ReadAll(dir.Path("t.out"));
      EXPECT_TRUE(ReadAll(dir.Path("t.out")) == first) << threads;
    }
  }
}

// --for: each reader's profile writes the format and size it says, and says
// it; options given beside it win, and one its reader cannot play is warned
// of (or refused, where the format cannot take it).
TEST(CliBlock, ProfilesPickTheFormatAndSizeTheyName) {
  TempDir dir;
  WriteAll(dir.Path("game.iso"), MixedImage(301, 5, 4));
  const struct {
    std::vector<std::string> options;
    const char* destination;
    std::size_t sizeAt;  // where the header holds the block size
    bool bigEndian;
    std::uint64_t blockBytes;
    const char* said;
    const char* warned;
  } rows[] = {
      {{"--for", "psp"}, "game.cso", 16, false, 2048, "Writing CSO, 2 KiB blocks, for the PSP's firmware", ""},
      {{"--for", "ppsspp"}, "game.chd", 56, true, 2048, "Writing CHD, 2 KiB hunks, for PPSSPP", ""},
      {{"--for", "pcsx2"}, "game.chd", 56, true, 16384, "Writing CHD, 16 KiB hunks, for PCSX2", ""},
      {{"--for", "opl"}, "game.zso", 16, false, 2048, "Writing ZSO, 2 KiB blocks, for Open PS2 Loader", ""},
      {{"--for", "pcsx2", "--block", "64k"}, "game.chd", 56, true, 65536, "Writing CHD, 64 KiB hunks, for PCSX2", ""},
      {{"--for", "ppsspp", "--format", "cso2"}, "game.cso", 16, false, 2048, "Writing CSO v2, 2 KiB blocks, for PPSSPP",
       "tarvik-cli: warning: PPSSPP reads no CSO v2\n"},
      {{"--for", "psp", "--block", "16k"}, "game.cso", 16, false, 16384, "Writing CSO, 16 KiB blocks, for the PSP's firmware",
       "tarvik-cli: warning: the PSP's firmware reads blocks of 2048 bytes only\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.said);
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"-f", dir.Path("game.iso")});
    const Outcome o = RunCli(dir, args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.rfind(std::string(row.said) + "\n", 0), 0u) << o.out;
    EXPECT_EQ(o.err, row.warned);
    const Bytes file = ReadAll(dir.Path(row.destination));
    EXPECT_EQ(row.bigEndian ? BE(file, row.sizeAt, 4) : LE32(file, row.sizeAt), row.blockBytes);
    EXPECT_EQ(file.size() % (std::string(row.destination) == "game.zso" ? 2048 : 1), 0u);
    std::filesystem::remove(dir.Path(row.destination));
  }
  // A CD sheet for an emulator: a CD CHD of 8-frame hunks, said as written.
  WriteTestDisc(dir.Root().string());
  for (const char* reader : {"ppsspp", "pcsx2"}) {
    SCOPED_TRACE(reader);
    const Outcome cd = RunCli(dir, {"-f", "--for", reader, dir.Path("Test Disc.cue")});
    ASSERT_EQ(cd.status, 0) << cd.err;
    EXPECT_EQ(cd.out.rfind("Writing CHD, 19584-byte hunks, for ", 0), 0u) << cd.out;
    EXPECT_EQ(BE(ReadAll(dir.Path("Test Disc.chd")), 56, 4), 19584u);
  }
  const Outcome zso = RunCli(dir, {"--for", "opl", "--block", "16k", dir.Path("game.iso")});
  EXPECT_EQ(zso.status, 2);
  EXPECT_NE(zso.err.find("--block 16384: ZSO blocks are 2048 bytes"), std::string::npos) << zso.err;
  const Outcome unknown = RunCli(dir, {"--for", "wii", dir.Path("game.iso")});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("--for takes psp, ppsspp, pcsx2, opl, not 'wii'"), std::string::npos) << unknown.err;
}

// Sizes a format cannot take: refused before anything is written, on the
// command line when the format is known there, by the run otherwise.
TEST(CliBlock, SizesReadersCannotTakeAreRefused) {
  TempDir dir;
  WriteAll(dir.Path("game.iso"), MixedImage(20, 3));
  const struct {
    std::vector<std::string> args;
    int status;
    const char* said;
  } rows[] = {
      {{"--format", "zso", "--block", "4096"}, 2, "--block 4096: ZSO blocks are 2048 bytes: the PS2 loader and the PSP read no other size"},
      {{"--format", "cso", "--block", "3000"}, 2, "--block 3000: CSO blocks are a power of two from 2048 to 65536 bytes"},
      {{"--format", "chd", "--block", "3000"}, 2, "--block 3000: CHD hunks are a multiple of 2048 bytes up to 65536"},
      {{"--block", "128k"}, 2, "--block takes a size in bytes (or KiB with K) up to 64K, not '128k'"},
      {{"--block", "4096", "-o", "game.zso"}, 2, "--block: ZSO blocks are 2048 bytes: the PS2 loader and the PSP read no other size; nothing was written"},
      {{"--block", "3000"}, 2, "--block: CSO blocks are a power of two from 2048 to 65536 bytes; nothing was written"},
      {{"--block", "0"}, 2, "--block takes a size in bytes (or KiB with K) up to 64K, not '0'"},
      {{"--format", "chd", "--block", "19584"}, 2, "a DVD CHD's hunks are a multiple of 2048 bytes; nothing was written"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = row.args;
    for (std::string& arg : args)
      if (arg == "game.zso") arg = dir.Path(arg);
    args.insert(args.begin(), dir.Path("game.iso"));
    const Outcome o = RunCli(dir, args);
    EXPECT_EQ(o.status, row.status) << o.err;
    EXPECT_NE(o.err.find(row.said), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists(dir.Path("game.zso")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("game.cso")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("game.chd")));
  }
  // One CD hunk, as --help tells it, and two: taken for a CD CHD.
  for (const char* hunk : {"19584", "39168"}) {
    const Outcome cd = RunCli(dir, {"-f", "-q", "--cd", "--format", "chd", "--block", hunk, dir.Path("game.iso")});
    EXPECT_EQ(cd.status, 0) << cd.err;
    EXPECT_NE(RunCli(dir, {"info", dir.Path("game.chd")}).out.find(std::string("hunk size      ") + hunk + " bytes"),
              std::string::npos);
  }
}

}  // namespace
