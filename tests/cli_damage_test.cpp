// tarvik-cli on damaged images: every block comes back whole or the run says
// which did not, the same way in decompress, verify, info and recompression;
// a damaged header is never taken for an ISO; what a header claims never
// sizes memory beyond what the file holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lz4.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <filesystem>
#include <regex>

#include "cli/report_text.h"
#include "cd_fixtures.h"
#include "cli_runner.h"
#include "cso_builder.h"
#include "test_support.h"

namespace {

using namespace tarvik::test;
namespace fs = std::filesystem;

constexpr std::size_t kBlock = 2048;

enum class Kind { Cso1, Cso2, Zso };

Bytes DeflateOf(const Bytes& data) { return RawDeflate(data.data(), data.size(), 9); }

// One block as it lies in the file: its bytes and its entry's bit 31.
struct Stored {
  Bytes bytes;
  bool flag = false;
};

// A file of `kind` at alignment `shift` whose blocks are `blocks`, each
// padded with zeros to the alignment, as writers lay them out.
Bytes BlockFile(Kind kind, std::uint8_t shift, const std::vector<Stored>& blocks) {
  const char* magic = kind == Kind::Zso ? "ZISO" : "CISO";
  Bytes file = CsoHeaderBytes(magic, blocks.size() * kBlock, kBlock, shift, kind == Kind::Cso1 ? 0 : 24,
                              kind == Kind::Cso2 ? 2 : 1);
  const std::size_t unit = std::size_t{1} << shift;
  const auto pad = [&] { file.resize((file.size() + unit - 1) / unit * unit, 0); };
  file.resize(24 + 4 * (blocks.size() + 1), 0);
  pad();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    PutLE32(file, 24 + 4 * i, static_cast<std::uint32_t>(file.size() >> shift) | (blocks[i].flag ? 0x80000000u : 0));
    file.insert(file.end(), blocks[i].bytes.begin(), blocks[i].bytes.end());
    pad();
  }
  PutLE32(file, 24 + 4 * blocks.size(), static_cast<std::uint32_t>(file.size() >> shift));
  return file;
}

// The four blocks of the image every row damages.
Bytes Image() { return TextLikeBytes(4 * kBlock, 71); }
Bytes BlockOf(const Bytes& image, int i) { return Bytes(image.begin() + i * kBlock, image.begin() + (i + 1) * kBlock); }

// A sound file of `kind`, block 1 replaced by `one`.
Bytes WithBlockOne(Kind kind, std::uint8_t shift, const Stored& one) {
  const Bytes image = Image();
  std::vector<Stored> blocks;
  for (int i = 0; i < 4; ++i) {
    const Bytes block = BlockOf(image, i);
    if (kind == Kind::Zso) blocks.push_back({Lz4Of(block), false});
    else if (kind == Kind::Cso2 && i % 2 == 0) blocks.push_back({Lz4Of(block), true});
    else blocks.push_back({DeflateOf(block), false});
  }
  blocks[1] = one;
  return BlockFile(kind, shift, blocks);
}

const char* Extension(Kind kind) { return kind == Kind::Zso ? ".zso" : ".cso"; }

// With TARVIK_FIXTURES_OUT set, each damaged file is also written into that
// folder, named after its case: how the fuzz targets' seeds are made.
void KeepFixture(const std::string& name, const Bytes& file) {
  const char* folder = std::getenv("TARVIK_FIXTURES_OUT");
  if (!folder) return;
  std::string slug;
  for (char c : name) slug += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  WriteAll(std::string(folder) + "/damaged-" + slug, file);
}

struct DamageRow {
  std::string name;
  Bytes file;
  Kind kind;
  // What every command says is wrong with block 1, as a regex; verify puts
  // the codec's name and code around a stream's words.
  std::string what, verify;
};

std::vector<DamageRow> DamageTable() {
  std::vector<DamageRow> rows;
  const Bytes image = Image();
  const Bytes block = BlockOf(image, 1);
  const std::string runsPast = "damaged data, or data that runs past the block's bytes";
  // A stored block's span short of the block: never read on into the next.
  for (Kind kind : {Kind::Cso1, Kind::Zso}) {
    for (std::size_t shortBy : {std::size_t{1}, std::size_t{1948}}) {
      const std::size_t kept = kBlock - shortBy;
      const std::string what = "stored in " + std::to_string(kept) + " bytes, short of its 2048";
      rows.push_back({std::string(kind == Kind::Zso ? "ZSO" : "CSO") + " " + what,
                      WithBlockOne(kind, 0, {Bytes(block.begin(), block.begin() + kept), true}), kind, what, what});
    }
  }
  // Streams that give another number of bytes than the block, with and
  // without alignment padding after them.
  for (std::uint8_t shift : {0, 4, 9}) {
    for (std::size_t gives : {std::size_t{1800}, std::size_t{2047}, std::size_t{2049}, std::size_t{4096}}) {
      // Repeats, so that even 4096 bytes pack into less than a block's span.
      Bytes data = TextLikeBytes(700, 72);
      while (data.size() < gives) data.push_back(data[data.size() - 700]);
      const std::string n = std::to_string(gives);
      const std::string at = " at alignment " + std::to_string(shift);
      const bool longer = gives > kBlock;
      const std::string wrongSize = "restores " + n + " bytes, not 2048";
      for (Kind kind : {Kind::Zso, Kind::Cso2}) {
        rows.push_back({std::string(kind == Kind::Zso ? "ZSO" : "CSO v2") + " LZ4 of " + n + at,
                        WithBlockOne(kind, shift, {Lz4Of(data), kind == Kind::Cso2}), kind,
                        longer ? runsPast : wrongSize, longer ? "LZ4 : " + runsPast + " \\[-[0-9]+\\]" : wrongSize});
      }
      rows.push_back({"CSO v2 deflate of " + n + at, WithBlockOne(Kind::Cso2, shift, {DeflateOf(data), false}),
                      Kind::Cso2, longer ? ".+" : wrongSize, longer ? "inflate : .+ \\[-?[0-9]+\\]" : wrongSize});
    }
  }
  // A stream of 4096 bytes whose second run of literals ends exactly at the
  // block's end, then goes on with a match: never cut to the block.
  {
    Bytes stream;
    const auto sequence = [&](std::size_t literals, std::size_t match) {
      stream.push_back(static_cast<std::uint8_t>(literals << 4 | (match ? 15 : 0)));
      for (std::size_t k = 0; k < literals; ++k) stream.push_back(static_cast<std::uint8_t>('a' + k));
      if (!match) return;
      stream.push_back(1);
      stream.push_back(0);
      for (std::size_t rest = match - 4 - 15;; rest -= 255) {
        stream.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(rest, 255)));
        if (rest < 255) break;
      }
    };
    sequence(10, 2028);  // 2038 bytes out
    sequence(10, 2043);  // 2048 after its literals, 4091 after its match
    sequence(5, 0);
    for (std::uint8_t shift : {4, 9})
      rows.push_back({"ZSO LZ4 of 4096 meeting the block's end at alignment " + std::to_string(shift),
                      WithBlockOne(Kind::Zso, shift, {stream, false}), Kind::Zso, runsPast,
                      "LZ4 : " + runsPast + " \\[-[0-9]+\\]"});
  }
  return rows;
}

// Every damaged block is told by every command that reads it, with exit 1
// and no destination left; recompression to each format says the same.
TEST(CliDamage, ABlockIsWholeOrToldDamagedByEveryCommand) {
  TempDir dir;
  for (const DamageRow& row : DamageTable()) {
    SCOPED_TRACE(row.name);
    KeepFixture(row.name, row.file);
    const std::string in = dir.Path(std::string("in") + Extension(row.kind));
    WriteAll(in, row.file);
    const std::string told = "tarvik-cli: " + in + ": damaged at block 1 \\(" + row.what + "\\); nothing was written";
    const Outcome d = RunCli(dir, {"decompress", in, dir.Path("out.iso")});
    EXPECT_EQ(d.status, 1);
    EXPECT_TRUE(std::regex_match(d.err, std::regex(told + " \\(--keep-partial keeps the blocks before it\\)\n")))
        << d.err;
    EXPECT_FALSE(fs::exists(dir.Path("out.iso")));
    const Outcome v = RunCli(dir, {"verify", in});
    EXPECT_EQ(v.status, 1);
    EXPECT_TRUE(std::regex_match(v.out, std::regex(in + ": block 1: " + row.verify + "\n"))) << v.out;
    for (const char* format : {"cso", "cso2", "zso"}) {
      const Outcome c = RunCli(dir, {"compress", "--format", format, in, dir.Path("out.img")});
      EXPECT_EQ(c.status, 1) << format;
      EXPECT_TRUE(std::regex_search(c.err, std::regex("^" + told))) << format << ": " << c.err;
      EXPECT_FALSE(fs::exists(dir.Path("out.img")));
    }
  }
}

// Tarvik's own files and files laid out as other writers lay them out (LZ4
// and deflate streams followed by alignment padding, stored blocks padded,
// last partial blocks) stay readable at every alignment.
TEST(CliDamage, SoundFilesAtEveryAlignmentStayReadable) {
  TempDir dir;
  const Bytes image = Image();
  for (std::uint8_t shift : {0, 1, 4, 9, 11}) {
    for (Kind kind : {Kind::Cso1, Kind::Cso2, Kind::Zso}) {
      // In CSO v2 a span of a whole block means "stored": 2048-byte units hold no stream.
      if (kind == Kind::Cso2 && shift == 11) continue;
      SCOPED_TRACE("alignment " + std::to_string(shift) + ", kind " + std::to_string(static_cast<int>(kind)));
      std::vector<Stored> blocks;
      for (int i = 0; i < 4; ++i) {
        const Bytes block = BlockOf(image, i);
        if (i == 3) blocks.push_back({block, kind != Kind::Cso2});  // stored; CSO v2 knows it by its span
        else if (kind == Kind::Zso || (kind == Kind::Cso2 && i == 0)) blocks.push_back({Lz4Of(block), kind == Kind::Cso2});
        else blocks.push_back({DeflateOf(block), false});
      }
      const std::string in = dir.Path(std::string("sound") + Extension(kind));
      WriteAll(in, BlockFile(kind, shift, blocks));
      const Outcome d = RunCli(dir, {"decompress", "-f", in, dir.Path("back.iso")});
      EXPECT_EQ(d.status, 0) << d.err;
      EXPECT_EQ(ReadAll(dir.Path("back.iso")), image);
      EXPECT_EQ(RunCli(dir, {"verify", in}).status, 0);
    }
  }
  // A last partial block packed as its own bytes, followed by padding.
  for (std::uint8_t shift : {0, 4, 9}) {
    SCOPED_TRACE("partial last block at alignment " + std::to_string(shift));
    const Bytes partial(image.begin(), image.end() - 500);
    std::vector<Stored> blocks;
    for (int i = 0; i < 3; ++i) blocks.push_back({Lz4Of(BlockOf(image, i)), false});
    blocks.push_back({Lz4Of(Bytes(partial.begin() + 3 * kBlock, partial.end())), false});
    Bytes file = BlockFile(Kind::Zso, shift, blocks);
    const Bytes header = CsoHeaderBytes("ZISO", partial.size(), kBlock, shift, 24, 1);
    std::copy(header.begin(), header.end(), file.begin());
    WriteAll(dir.Path("partial.zso"), file);
    const Outcome d = RunCli(dir, {"decompress", "-f", dir.Path("partial.zso"), dir.Path("back.iso")});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(ReadAll(dir.Path("back.iso")), partial);
  }
  // Tarvik's own, aligned as for a large image.
  WriteAll(dir.Path("mixed.iso"), MixedImage(40, 73, 4));
  for (const char* format : {"cso", "cso2", "zso"}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(RunCli(dir, {"compress", "-f", "--format", format, dir.Path("mixed.iso"), dir.Path("m.img")}).status, 0);
    const Outcome v = RunCli(dir, {"verify", dir.Path("m.img")});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
  }
}

// A stored span short of its block is also an inconsistent index for info.
TEST(CliDamage, InfoFindsAStoredSpanShortOfItsBlock) {
  TempDir dir;
  const Bytes block = BlockOf(Image(), 1);
  WriteAll(dir.Path("short.zso"), WithBlockOne(Kind::Zso, 0, {Bytes(block.begin(), block.begin() + 100), true}));
  const Outcome o = RunCli(dir, {"info", "--json", dir.Path("short.zso")});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("\"index_ok\": false, \"index_problem\": \"entry 1 is a stored block of 100 bytes, short of "
                       "its 2048\""),
            std::string::npos)
      << o.out;
}

// A file whose magic says CSO or ZSO is judged as one, whatever its header
// holds: compress refuses a damaged header in one line, as decompress does,
// before any destination is made, and memory stays small whatever it claims.
TEST(CliDamage, ADamagedHeaderIsRefusedByCompressAsByDecompress) {
  TempDir dir;
  const Bytes sound = WithBlockOne(Kind::Zso, 0, {Lz4Of(BlockOf(Image(), 1)), false});
  struct Row {
    const char* name;
    std::uint64_t total;
    std::uint32_t blockSize;
    std::size_t fileBytes;  // the file grown with zeros to this size
  };
  const Row rows[] = {
      {"block size 0", 4 * kBlock, 0, 0},
      {"total 0", 0, kBlock, 0},
      // 1 TB in 16 MiB blocks: an index and a byte per block fit 536 KB, the
      // blocks' least packed size does not.
      {"1 TB in 16 MiB blocks", std::uint64_t{1} << 40, 16u << 20, 536 * 1024},
  };
  for (const Row& row : rows) {
    for (const char* magic : {"ZISO", "CISO"}) {
      SCOPED_TRACE(std::string(row.name) + " " + magic);
      Bytes file = sound;
      const Bytes header = CsoHeaderBytes(magic, row.total, row.blockSize, 0, 24, 1);
      std::copy(header.begin(), header.end(), file.begin());
      if (row.fileBytes > file.size()) file.resize(row.fileBytes, 0);
      KeepFixture(std::string("header ") + row.name + " " + magic, file);
      const std::string in = dir.Path(std::string("dmg") + (magic[0] == 'Z' ? ".zso" : ".cso"));
      WriteAll(in, file);
      for (const char* format : {"cso", "zso"}) {
        Outcome c;
        const long peak = PeakKiB(dir, {"compress", "--format", format, in, dir.Path("out.img")}, c);
        (void)peak;
#ifndef __SANITIZE_ADDRESS__
        EXPECT_LT(peak, 64 * 1024);
#endif
        EXPECT_EQ(c.status, 1);
        EXPECT_EQ(c.err, "tarvik-cli: " + in + ": its header is damaged, or the file is cut short\n");
        EXPECT_FALSE(fs::exists(dir.Path("out.img")));
      }
      const Outcome d = RunCli(dir, {"decompress", in, dir.Path("out.iso")});
      EXPECT_EQ(d.status, 1);
      EXPECT_FALSE(fs::exists(dir.Path("out.iso")));
    }
  }
}

void PutBE(Bytes& bytes, std::size_t at, std::uint64_t value, int size) {
  for (int k = size - 1; k >= 0; --k, value >>= 8) bytes[at + k] = static_cast<std::uint8_t>(value);
}

// Each header field that sizes or divides what follows, set to what no
// writer writes: info and verify say so in one line, exit 1 (never a signal),
// and a library check with the file among sound ones tells all the others.
TEST(CliDamage, HeaderFieldsAreCheckedBeforeAnyIsUsed) {
  TempDir dir;
  WriteTestDisc(dir.Root().string());
  const Bytes iso = MixedImage(40, 7);
  WriteAll(dir.Path("d.iso"), iso);
  for (const auto& [source, made] : {std::pair{"Test Disc.cue", "cd.chd"}, {"d.iso", "dvd.chd"}, {"d.iso", "d.cso"}}) {
    const Outcome c = RunCli(dir, {"-q", "-f", dir.Path(source), "-o", dir.Path(made)});
    ASSERT_EQ(c.status, 0) << c.err;
  }
  const struct {
    const char* name;
    const char* file;
    std::size_t at;
    std::uint64_t value;
    int size;
  } rows[] = {
      {"CD CHD, unit 0", "cd.chd", 60, 0, 4},
      {"CD CHD, hunk 0", "cd.chd", 56, 0, 4},
      {"CD CHD, hunk not whole units", "cd.chd", 56, 8 * 2448 + 1, 4},
      {"CD CHD, frames past the file", "cd.chd", 32, std::uint64_t{1} << 50, 8},
      {"DVD CHD, unit 0", "dvd.chd", 60, 0, 4},
      {"DVD CHD, hunk 0", "dvd.chd", 56, 0, 4},
      {"DVD CHD, hunk not whole units", "dvd.chd", 56, 4097, 4},
      {"DVD CHD, image past the file", "dvd.chd", 32, std::uint64_t{1} << 50, 8},
      {"DVD CHD, map past the file", "dvd.chd", 40, std::uint64_t{1} << 40, 8},
      {"CSO, block size 0", "d.cso", 16, 0, 4},
      {"CSO, shift past 31", "d.cso", 21, 32, 1},
      {"CSO, image past the file", "d.cso", 8, std::uint64_t{1} << 45, 8},
  };
  fs::create_directories(dir.Path("lib"));
  fs::copy_file(dir.Path("d.iso"), dir.Path("lib/a.iso"));
  const std::string dat = "<?xml version=\"1.0\"?>\n<datafile><header><name>X</name></header><game name=\"A\"><description>A"
                          "</description><rom name=\"A.iso\" size=\"" + std::to_string(iso.size()) + "\" sha1=\"" +
                          Sha1Hex(iso) + "\"/></game></datafile>\n";
  WriteAll(dir.Path("x.dat"), Bytes(dat.begin(), dat.end()));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes bytes = ReadAll(dir.Path(row.file));
    PutBE(bytes, row.at, row.value, row.size);
    if (row.file[1] == '.') std::reverse(bytes.begin() + row.at, bytes.begin() + row.at + row.size);  // CSO: little-endian
    const std::string bad = dir.Path(std::string("lib/bad") + fs::path(row.file).extension().string());
    WriteAll(bad, bytes);
    for (const char* command : {"info", "verify"}) {
      const Outcome o = RunCli(dir, {command, bad});
      EXPECT_EQ(o.status, 1) << command << ": " << o.err;
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << command << ": " << o.err;
      EXPECT_NE(o.err.find(bad + ": "), std::string::npos) << o.err;
    }
    const Outcome library = RunCli(dir, {"verify", "--no-cache", "--dat", dir.Path("x.dat"), dir.Path("lib")});
    EXPECT_EQ(library.status, 1) << library.err;
    EXPECT_NE(library.out.find(dir.Path("lib/a.iso") + ": matches: A"), std::string::npos) << library.out;
    EXPECT_NE(library.out.find("X: 1 of 1 game"), std::string::npos) << library.out;
    fs::remove(bad);
  }
}

// The size rule goes by the image a compressed file holds, not by the file:
// a 100 KiB image packs into less than one block (a ZSO into exactly one:
// its files end on a whole block), and goes through every format and back.
TEST(CliDamage, ASmallFileHoldingALargerImageRecompresses) {
  TempDir dir;
  const Bytes image(100 * 1024, 0);
  WriteAll(dir.Path("zeros.iso"), image);
  std::string from = dir.Path("zeros.iso");
  int step = 0;
  for (const char* format : {"cso", "zso", "cso2", "cso"}) {
    SCOPED_TRACE(format);
    const std::string to = dir.Path("step" + std::to_string(++step) + ".img");
    const Outcome c = RunCli(dir, {"compress", "--format", format, from, to});
    ASSERT_EQ(c.status, 0) << c.err;
    if (std::string(format) == "zso") {
      EXPECT_EQ(fs::file_size(to), kBlock);
    } else {
      EXPECT_LT(fs::file_size(to), kBlock);
    }
    from = to;
  }
  ASSERT_EQ(RunCli(dir, {"decompress", from, dir.Path("back.iso")}).status, 0);
  EXPECT_EQ(ReadAll(dir.Path("back.iso")), image);
}

}  // namespace

namespace {

// A loop device over a file of `bytes` zeros in `dir`, detached when it goes;
// empty where none can be made (not root, no /dev/loop-control).
struct LoopDevice {
  LoopDevice(const TempDir& dir, const std::string& name, std::size_t bytes) {
    WriteAll(dir.Path(name), Bytes(bytes, 0));
    const std::string listing = dir.Path(name + ".loop");
    if (geteuid() != 0 ||
        std::system(("losetup -f --show '" + dir.Path(name) + "' > '" + listing + "' 2>/dev/null").c_str()) != 0)
      return;
    device = Slurp(listing);
    device.erase(device.find_last_not_of("\n") + 1);
  }
  ~LoopDevice() {
    if (!device.empty()) std::system(("losetup -d '" + device + "'").c_str());
  }
  Bytes Head(std::size_t count) const {
    Bytes bytes(count);
    std::FILE* f = std::fopen(device.c_str(), "rb");
    if (!f) return {};
    bytes.resize(std::fread(bytes.data(), 1, count, f));
    std::fclose(f);
    return bytes;
  }
  std::string device;
};

}  // namespace

// What a destination is decides what a run may do to it: a block device is
// a file of the user's (replaced only with -f, and only when the image fits
// it), a looping link names nothing, a FIFO needs a reader, /dev/null and a
// pipe take what comes, and a reader that leaves ends the run quietly.
TEST(CliDamage, DestinationsAreJudgedBeforeAByteIsWritten) {
  TempDir dir;
  const Bytes image = MixedImage(40, 74, 4);  // 80 KiB
  WriteAll(dir.Path("disc.iso"), image);
  const std::string cso = dir.Path("disc.cso");
  ASSERT_EQ(RunCli(dir, {"compress", dir.Path("disc.iso"), cso}).status, 0);

  {
    const LoopDevice roomy(dir, "roomy.img", 2 * image.size());
    const LoopDevice small(dir, "small.img", image.size() / 2);
    if (roomy.device.empty() || small.device.empty()) {
      ADD_FAILURE() << "no loop device can be made here (needs root and /dev/loop-control)";
    } else {
      const Outcome refused = RunCli(dir, {"decompress", cso, roomy.device});
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.err, "tarvik-cli: " + roomy.device +
                                 " already exists; not replaced (use --force to replace it)\n");
      EXPECT_EQ(roomy.Head(image.size()), Bytes(image.size(), 0));
      const Outcome forced = RunCli(dir, {"decompress", "-f", cso, roomy.device});
      EXPECT_EQ(forced.status, 0) << forced.err;
      EXPECT_EQ(roomy.Head(image.size()), image);
      EXPECT_NE(forced.out.find("→ 82 kB"), std::string::npos) << forced.out;
      const Outcome tooSmall = RunCli(dir, {"decompress", "-f", cso, small.device});
      EXPECT_EQ(tooSmall.status, 1);
      EXPECT_EQ(tooSmall.err, "tarvik-cli: " + small.device + ": cannot write: the device holds 40960 bytes, fewer "
                                                              "than the 81920 to be written\n");
      EXPECT_EQ(small.Head(image.size() / 2), Bytes(image.size() / 2, 0));
    }
  }

  // Links that lead to each other: refused, and both stay links.
  fs::create_symlink("loop-b.iso", dir.Path("loop-a.iso"));
  fs::create_symlink("loop-a.iso", dir.Path("loop-b.iso"));
  const Outcome looped = RunCli(dir, {"decompress", cso, dir.Path("loop-a.iso")});
  EXPECT_EQ(looped.status, 1);
  EXPECT_EQ(looped.err, "tarvik-cli: " + dir.Path("loop-a.iso") + ": cannot create: too many levels of symbolic links\n");
  EXPECT_TRUE(fs::is_symlink(dir.Path("loop-a.iso")));
  EXPECT_TRUE(fs::is_symlink(dir.Path("loop-b.iso")));

  // A FIFO: refused at once without a reader, written with one.
  ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  const Outcome noReader = RunCli(dir, {"decompress", cso, dir.Path("fifo")});
  EXPECT_EQ(noReader.status, 1);
  EXPECT_EQ(noReader.err, "tarvik-cli: " + dir.Path("fifo") + ": cannot create: no reader on the pipe\n");
  {
    const int reader = open(dir.Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const pid_t pid = Start(dir, {"decompress", cso, dir.Path("fifo")});
    Bytes got;
    std::uint8_t buffer[65536];
    for (bool exited = false;;) {
      const ssize_t n = read(reader, buffer, sizeof buffer);
      if (n > 0) got.insert(got.end(), buffer, buffer + n);
      else if (exited) break;
      else exited = waitpid(pid, nullptr, WNOHANG) == pid;  // one more read after it is gone
      if (n <= 0 && !exited) usleep(1000);
    }
    close(reader);
    EXPECT_EQ(got, image);
  }

  // /dev/null takes an image without -f.
  EXPECT_EQ(RunCli(dir, {"decompress", cso, "/dev/null"}).status, 0);

  // A reader that takes one byte and leaves: the run ends by SIGPIPE, 141,
  // without a line.
  WriteAll(dir.Path("big.iso"), MixedImage(600, 75, 8));
  ASSERT_EQ(RunCli(dir, {"compress", dir.Path("big.iso"), dir.Path("big.cso")}).status, 0);
  Bytes one;
  const Outcome cut = RunIntoPipe(dir, {"decompress", "-c", dir.Path("big.cso")}, one, 1, true);
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(cut.status, 141);
  EXPECT_EQ(cut.err, "");
}

// A name that holds a newline or another control character stays on its
// line, escaped as `ls -b` shows it, in text and in JSON.
TEST(CliDamage, ControlCharactersInNamesAreShownEscaped) {
  TempDir dir;
  const Bytes block = BlockOf(Image(), 1);
  const std::string name = dir.Path("two\nlines\t\x01.zso");
  const std::string shown = dir.Path("two\\nlines\\t\\001.zso");
  WriteAll(name, WithBlockOne(Kind::Zso, 0, {Bytes(block.begin(), block.begin() + 100), true}));
  const Outcome d = RunCli(dir, {"decompress", name, dir.Path("out.iso")});
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.err.rfind("tarvik-cli: " + shown + ": damaged at block 1 (", 0), 0u) << d.err;
  EXPECT_EQ(std::count(d.err.begin(), d.err.end(), '\n'), 1);
  const Outcome v = RunCli(dir, {"verify", name});
  EXPECT_EQ(v.out, shown + ": block 1: stored in 100 bytes, short of its 2048\n");
  EXPECT_EQ(v.err, "tarvik-cli: " + shown + ": 1 of 4 blocks damaged\n");
  const Outcome text = RunCli(dir, {"info", name});
  EXPECT_EQ(text.out.rfind(shown + "\n", 0), 0u) << text.out;
  const Outcome json = RunCli(dir, {"info", "--json", name});
  EXPECT_EQ(json.out.rfind("{\"file\": \"" + dir.Path("two\\nlines\\t\\u0001.zso") + "\", ", 0), 0u) << json.out;
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1);
}

// A failure of the file written names its format.
TEST(CliDamage, FailuresNameTheFormatOfTheImageTheyAreIn) {
  using tarvik::ContainerKind;
  using tarvik::Failure;
  const struct { Failure failure; ContainerKind from, to; std::string has; } rows[] = {
      {Failure::VerifyFailed, ContainerKind::Cso1, ContainerKind::Zso, "the ZSO image written does not restore"},
      {Failure::IndexFull, ContainerKind::Chd, ContainerKind::Cso2, "its CSO v2 image would not fit the index"},
      {Failure::PipeDestination, ContainerKind::Cso1, ContainerKind::Chd, "a CHD image cannot be written to a pipe"},
  };
  for (const auto& row : rows) {
    tarvik::RunOutcome outcome;
    outcome.from = &tarvik::FormatOf(row.from);
    outcome.to = &tarvik::FormatOf(row.to);
    outcome.Fail(row.failure, "a log line", 4);
    EXPECT_NE(tarvik::cli::FailureWords(outcome, "out", false).find(row.has), std::string::npos)
        << tarvik::cli::FailureWords(outcome, "out", false);
  }
}

namespace {

// A raw track's .bin (CD sync first, whole 2352-byte sectors) given without
// its sheet is refused in one line by every command, which asks for the
// sheet: never compressed into a file no reader can use. Its sheet (with a
// BOM, in lower case, its last line without a newline) is read as the disc.
// An ISO whose size happens to be whole raw sectors still compresses.
TEST(CliDamage, CdFilesAreNotTakenForImages) {
  TempDir dir;
  Bytes sector(2352, 0);
  std::fill(sector.begin() + 1, sector.begin() + 11, 0xFF);
  sector[14] = 0x02;  // 00:02:00
  sector[15] = 0x01;  // Mode 1
  Bytes track;
  for (int k = 0; k < 40; ++k) track.insert(track.end(), sector.begin(), sector.end());
  WriteAll(dir.Path("Game (Track 1).bin"), track);
  const std::string cue = "\xEF\xBB\xBF" "file \"Game (Track 1).bin\" binary\r\n  track 01 mode1/2352\r\n    index 01 00:00:00";
  WriteAll(dir.Path("Game.cue"), Bytes(cue.begin(), cue.end()));
  Bytes iso = MixedImage(2352, 61, 8);  // 2352 blocks: whole raw sectors too
  WriteAll(dir.Path("plain.iso"), iso);

  const std::string bin = dir.Path("Game (Track 1).bin"), sheet = dir.Path("Game.cue");
  const std::string rawWords = "is a raw CD track (2352-byte sectors, the .bin of a CUE/BIN set): give its .cue "
                               "sheet, which names the set's tracks; nothing was written";
  const struct {
    std::vector<std::string> args;
    std::string line;
  } rows[] = {
      {{"compress", bin, dir.Path("out.cso")}, bin + ": " + rawWords},
      {{"compress", "--format", "chd", bin, dir.Path("out.chd")}, bin + ": " + rawWords},
      {{bin, "-o", dir.Path("out.zso")}, bin + ": " + rawWords},
      {{"info", bin}, bin + ": is a raw CD track (2352-byte sectors): give its .cue sheet, which names the set's tracks"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args[1]);
    const Outcome o = RunCli(dir, row.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "tarvik-cli: " + row.line + "\n");
    for (const char* out : {"out.cso", "out.chd", "out.zso", "out.iso"}) EXPECT_FALSE(std::filesystem::exists(dir.Path(out)));
  }
  EXPECT_EQ(ReadAll(bin), track);
  const Outcome fromSheet = RunCli(dir, {"compress", "-q", "--format", "zso", sheet, dir.Path("out.zso")});
  EXPECT_EQ(fromSheet.status, 0) << fromSheet.err;
  ASSERT_EQ(RunCli(dir, {"decompress", "-q", dir.Path("out.zso"), dir.Path("out.iso")}).status, 0);
  EXPECT_EQ(ReadAll(dir.Path("out.iso")), Bytes(40 * 2048, 0));
  EXPECT_EQ(ReadAll(bin), track);
  const Outcome plain = RunCli(dir, {"compress", "-q", dir.Path("plain.iso")});
  EXPECT_EQ(plain.status, 0) << plain.err;
}

}  // namespace
