// Every container the readers take (CSO v1, CSO v2, ZSO), written at every
// level on any number of workers, read back by a reader written here with
// zlib and liblz4 alone; recompression from one to another; damaged files.
#include <algorithm>
#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>

#include <filesystem>
#include <regex>
#include <set>

#include "core/compress_run.h"
#include "core/decompress_run.h"
#include "core/image_check.h"
#include "cso_builder.h"
#include "test_support.h"

namespace {

using namespace tarvik;
using namespace tarvik::test;
using Kind = Report::Kind;

constexpr std::size_t kBlock = 2048;

struct Written {
  std::string magic;
  std::uint32_t headerSize = 0;
  std::uint64_t total = 0;
  std::uint32_t blockSize = 0;
  int version = 0;
  int shift = 0;
  std::size_t blocks = 0;
  std::size_t stored = 0, deflated = 0, lz4 = 0;
};

// Reads `file` as the container `format` says with zlib and liblz4 alone,
// checks the layout rules every reader relies on, and returns the image.
Bytes IndependentRead(const Bytes& file, ContainerKind format, Written& w) {
  w.magic.assign(file.begin(), file.begin() + 4);
  w.headerSize = LE32(file, 4);
  w.total = LE64(file, 8);
  w.blockSize = LE32(file, 16);
  w.version = file[20];
  w.shift = file[21];
  EXPECT_EQ(file[22] | file[23], 0) << "reserved bytes";
  w.blocks = (w.total + w.blockSize - 1) / w.blockSize;
  const std::size_t indexEnd = 24 + 4 * (w.blocks + 1);
  const std::size_t unit = std::size_t{1} << w.shift;
  // Data starts right after the index, at the next multiple of the alignment.
  EXPECT_EQ((LE32(file, 24) & 0x7FFFFFFF) * unit, (indexEnd + unit - 1) / unit * unit);
  Bytes image;
  for (std::size_t i = 0; i < w.blocks; ++i) {
    const std::uint32_t entry = LE32(file, 24 + 4 * i);
    const std::uint32_t next = LE32(file, 24 + 4 * (i + 1));
    const std::size_t start = (entry & 0x7FFFFFFF) * unit;
    const std::size_t end = (next & 0x7FFFFFFF) * unit;
    EXPECT_GE(end, start) << "positions grow, block " << i;
    const std::size_t span = end - start;
    const bool flag = entry & 0x80000000u;
    const std::uint8_t* data = file.data() + start;
    Bytes block(kBlock);
    if (format == ContainerKind::Zso) {
      EXPECT_LE(span, kBlock) << "ZSO span of block " << i;
    }
    const bool stored = format == ContainerKind::Cso2 ? span >= kBlock : flag;
    if (stored) {
      ++w.stored;
      if (format == ContainerKind::Zso) {
        EXPECT_EQ(span, kBlock) << "a stored ZSO block is exactly a block";
      }
      block.assign(data, data + kBlock);
    } else if (format == ContainerKind::Zso || (format == ContainerKind::Cso2 && flag)) {
      ++w.lz4;
      const int got = w.shift == 0 ? LZ4_decompress_safe(reinterpret_cast<const char*>(data),
                                                        reinterpret_cast<char*>(block.data()),
                                                        static_cast<int>(span), kBlock)
                                   : LZ4_decompress_safe_partial(reinterpret_cast<const char*>(data),
                                                                 reinterpret_cast<char*>(block.data()),
                                                                 static_cast<int>(span), kBlock, kBlock);
      EXPECT_EQ(got, static_cast<int>(kBlock)) << "LZ4 block " << i;
    } else {
      ++w.deflated;
      const Bytes inflated = RawInflate(data, span, kBlock);
      EXPECT_EQ(inflated.size(), kBlock) << "deflate block " << i;
      block = inflated;
      block.resize(kBlock);
    }
    image.insert(image.end(), block.begin(), block.end());
  }
  const std::uint32_t last = LE32(file, 24 + 4 * w.blocks);
  EXPECT_FALSE(last & 0x80000000u) << "the last entry carries no flag";
  // The last entry is the end of the file; a ZSO's file then goes on with
  // zeros to a whole block, as the PS2's hard-disk tools take only such files.
  const std::size_t end = (last & 0x7FFFFFFF) * unit;
  if (format == ContainerKind::Zso) {
    EXPECT_EQ(file.size(), (end + kBlock - 1) / kBlock * kBlock) << "a ZSO ends on a whole block";
    EXPECT_TRUE(std::all_of(file.begin() + static_cast<std::ptrdiff_t>(std::min(end, file.size())), file.end(),
                            [](std::uint8_t b) { return b == 0; }))
        << "zeros after the last block";
  } else {
    EXPECT_EQ(end, file.size()) << "the last entry is the end of the file";
  }
  return image;
}

struct FormatRow {
  ContainerKind kind;
  const char* magic;
  std::uint32_t headerSize;
  int version;
};

const FormatRow kFormats[] = {
    {ContainerKind::Cso1, "CISO", 0, 1},
    {ContainerKind::Cso2, "CISO", 24, 2},
    {ContainerKind::Zso, "ZISO", 24, 1},
};

TEST(Formats, EveryFormatAndLevelIsTheSameFileOnAnyWorkersAndReadsBackAlone) {
  TempDir dir;
  Bytes image = MixedImage(260, 61, 8);
  image.resize(image.size() - 700);  // ends inside a block
  WriteAll(dir.Path("in.iso"), image);
  Bytes padded = image;
  padded.resize((image.size() + kBlock - 1) / kBlock * kBlock, 0);
  // Small entry limits make the image "large": shift 1 and more.
  const struct { const char* name; IndexLimits limits; } sizes[] = {
      {"shift 0", {}},
      {"shift >= 1", {1u << 18, 1u << 18}},
  };
  for (const FormatRow& format : kFormats) {
    for (const auto& size : sizes) {
      for (int level : {1, 5, 9}) {
        SCOPED_TRACE(std::string(FormatOf(format.kind).label) + ", " + size.name + ", level " + std::to_string(level));
        Bytes first;
        for (unsigned threads : {1u, 2u, 4u}) {
          RunOptions options{threads};
          options.format = format.kind;
          RecordingSurface surface;
          const RunOutcome outcome = CompressRecorded(surface, dir.Path("in.iso"), dir.Path("out"), level, options, size.limits);
          ASSERT_EQ(outcome.end, RunEnd::Completed) << outcome.message;
          const Bytes written = ReadAll(dir.Path("out"));
          if (threads == 1) {
            first = written;
          } else {
            EXPECT_EQ(written, first) << threads << " threads";
          }
        }
        Written w;
        EXPECT_EQ(IndependentRead(first, format.kind, w), padded);
        EXPECT_EQ(w.magic, format.magic);
        EXPECT_EQ(w.headerSize, format.headerSize);
        EXPECT_EQ(w.version, format.version);
        EXPECT_EQ(w.blockSize, kBlock);
        EXPECT_EQ(w.total, padded.size());
        EXPECT_EQ(w.shift == 0, std::string(size.name) == "shift 0") << w.shift;
        EXPECT_GT(w.stored, 0u);
        if (format.kind == ContainerKind::Cso1) {
          EXPECT_EQ(w.lz4, 0u);
        }
        EXPECT_EQ(w.deflated == 0, format.kind == ContainerKind::Zso);
        // Tarvik's own reader gives the same image back.
        RecordingSurface back;
        EXPECT_EQ(DecompressRecorded(back, dir.Path("out"), dir.Path("back.iso")).end, RunEnd::Completed);
        EXPECT_EQ(ReadAll(dir.Path("back.iso")), padded);
      }
    }
  }
}

// A ZSO ends on a whole block at every level and at both alignments, its
// image read back with liblz4 alone (the checks of IndependentRead).
TEST(Formats, ZsoEndsOnAWholeBlockAtEveryLevel) {
  TempDir dir;
  Bytes image = MixedImage(97, 17, 4);
  image.resize(image.size() - 333);
  WriteAll(dir.Path("in.iso"), image);
  image.resize((image.size() + kBlock - 1) / kBlock * kBlock, 0);
  for (const IndexLimits& limits : {IndexLimits{}, IndexLimits{1u << 16, 1u << 16}}) {
    for (int level = 1; level <= 9; ++level) {
      SCOPED_TRACE(level);
      RunOptions options;
      options.format = ContainerKind::Zso;
      RecordingSurface surface;
      ASSERT_EQ(CompressRecorded(surface, dir.Path("in.iso"), dir.Path("out.zso"), level, options, limits).end,
                RunEnd::Completed);
      const Bytes file = ReadAll(dir.Path("out.zso"));
      EXPECT_EQ(file.size() % kBlock, 0u);
      Written w;
      EXPECT_EQ(IndependentRead(file, ContainerKind::Zso, w), image);
    }
  }
}

// ZSO level 9 is never larger than LZ4HC level 9, block by block.
TEST(Formats, ZsoAtLevelNineIsNoLargerThanLz4hcNine) {
  TempDir dir;
  const Bytes image = MixedImage(200, 62, 4);
  WriteAll(dir.Path("in.iso"), image);
  RunOptions options;
  options.format = ContainerKind::Zso;
  RecordingSurface surface;
  ASSERT_EQ(CompressRecorded(surface, dir.Path("in.iso"), dir.Path("out.zso"), 9, options).end, RunEnd::Completed);
  const Bytes zso = ReadAll(dir.Path("out.zso"));
  std::vector<char> out(4096);
  std::vector<char> state(LZ4_sizeofStateHC());
  for (std::size_t i = 0; i < 200; ++i) {
    const std::uint32_t span = (LE32(zso, 24 + 4 * (i + 1)) & 0x7FFFFFFF) - (LE32(zso, 24 + 4 * i) & 0x7FFFFFFF);
    const int hc9 = LZ4_compress_HC_extStateHC(state.data(), reinterpret_cast<const char*>(image.data() + i * kBlock),
                                               out.data(), kBlock, 4096, 9);
    EXPECT_LE(span, std::min<std::uint32_t>(static_cast<std::uint32_t>(hc9), kBlock)) << "block " << i;
  }
}

// CSO v2 keeps each block the shorter of deflate and LZ4HC 9; where they
// come out exactly as long, deflate, which every reader of CSO knows.
TEST(Formats, CsoV2TakesDeflateWhereLz4TiesIt) {
  std::vector<char> lz4(4096);
  std::vector<char> state(LZ4_sizeofStateHC());
  const Bytes noise = RandomBytes(kBlock, 63);
  const auto lz4Length = [&](const Bytes& block) {
    return static_cast<std::size_t>(LZ4_compress_HC_extStateHC(state.data(), reinterpret_cast<const char*>(block.data()),
                                                               lz4.data(), kBlock, 4096, 9));
  };
  // A block of noise (of 192 byte values) then zeros, at a level where both
  // come out alike.
  Bytes tie;
  int level = 0;
  for (std::size_t noisy = 64; noisy < 1024 && tie.empty(); ++noisy) {
    Bytes block(kBlock, 0);
    for (std::size_t i = 0; i < noisy; ++i) block[i] = noise[i] % 192;
    const std::size_t target = lz4Length(block);
    for (int l = 1; l <= 9 && tie.empty(); ++l)
      if (RawDeflate(block.data(), kBlock, l).size() == target) tie = block, level = l;
  }
  ASSERT_FALSE(tie.empty());
  TempDir dir;
  WriteAll(dir.Path("tie.iso"), tie);
  RunOptions options;
  options.format = ContainerKind::Cso2;
  RecordingSurface surface;
  ASSERT_EQ(CompressRecorded(surface, dir.Path("tie.iso"), dir.Path("tie.cso"), level, options).end, RunEnd::Completed);
  Written w;
  EXPECT_EQ(IndependentRead(ReadAll(dir.Path("tie.cso")), ContainerKind::Cso2, w), tie);
  EXPECT_EQ(w.deflated, 1u) << "level " << level;
  EXPECT_EQ(w.lz4, 0u);
}

// CSO -> ZSO -> CSO v2 -> CSO, straight from one to the next: the last CSO
// is the first, and every step restores the ISO.
TEST(Formats, RecompressionGoesAnyToAnyAndBack) {
  TempDir dir;
  const Bytes image = MixedImage(300, 63, 8);
  WriteAll(dir.Path("disc.iso"), image);
  const struct { const char* from; const char* to; ContainerKind format; } steps[] = {
      {"disc.iso", "a.cso", ContainerKind::Cso1},
      {"a.cso", "b.zso", ContainerKind::Zso},
      {"b.zso", "c.cso", ContainerKind::Cso2},
      {"c.cso", "d.cso", ContainerKind::Cso1},
      {"d.cso", "e.cso", ContainerKind::Cso1},  // already in the format asked: converted all the same
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.from) + " -> " + step.to);
    for (unsigned threads : {1u, 3u}) {
      RunOptions options{threads};
      options.format = step.format;
      RecordingSurface surface;
      const RunOutcome outcome = CompressRecorded(surface, dir.Path(step.from), dir.Path(step.to), 6, options);
      ASSERT_EQ(outcome.end, RunEnd::Completed) << outcome.message;
      EXPECT_EQ(surface.Logs().at(1), "Total File Size " + std::to_string(image.size()) + " bytes");
    }
    RecordingSurface back;
    ASSERT_EQ(DecompressRecorded(back, dir.Path(step.to), dir.Path("back.iso")).end, RunEnd::Completed);
    EXPECT_EQ(ReadAll(dir.Path("back.iso")), image);
  }
  EXPECT_EQ(ReadAll(dir.Path("d.cso")), ReadAll(dir.Path("a.cso")));
  EXPECT_EQ(ReadAll(dir.Path("e.cso")), ReadAll(dir.Path("a.cso")));
}

// Every format in the registry, through the one conversion path: from an
// ISO into each, from each into each other straight, and back; info and
// verify read each without being told which it is.
TEST(Formats, EveryRegisteredFormatConvertsToEveryOther) {
  TempDir dir;
  const Bytes image = MixedImage(120, 76, 8);
  WriteAll(dir.Path("disc.iso"), image);
  for (const ContainerFormat* from : AllFormats()) {
    RunOptions into;
    into.format = from->kind;
    RecordingSurface make;
    ASSERT_EQ(CompressRecorded(make, dir.Path("disc.iso"), dir.Path("from"), 9, into).end, RunEnd::Completed);
    const ImageInfo info = ReadImageInfo(dir.Path("from"));
    EXPECT_EQ(info.format, from->kind);
    EXPECT_TRUE(info.consistent);
    EXPECT_TRUE(VerifyFile(dir.Path("from"), {}).Sound());
    for (const ContainerFormat* to : AllFormats()) {
      SCOPED_TRACE(std::string(from->label) + " -> " + std::string(to->label));
      RunOptions options;
      options.format = to->kind;
      RecordingSurface surface;
      ASSERT_EQ(CompressRecorded(surface, dir.Path("from"), dir.Path("to"), 9, options).end, RunEnd::Completed);
      EXPECT_EQ(ReadImageInfo(dir.Path("to")).format, to->kind);
      RecordingSurface back;
      ASSERT_EQ(DecompressRecorded(back, dir.Path("to"), dir.Path("back.iso")).end, RunEnd::Completed);
      EXPECT_EQ(ReadAll(dir.Path("back.iso")), image);
    }
  }
}

// Each format has its own names, and is found again by each of them.
TEST(Formats, TheRegistryNamesEachFormatOnce) {
  std::set<std::string_view> ids;
  for (const ContainerFormat* format : AllFormats()) {
    EXPECT_TRUE(ids.insert(format->id).second) << format->id;
    EXPECT_EQ(FormatNamed(format->id), format->kind);
    if (!format->alias.empty()) {
      EXPECT_EQ(FormatNamed(format->alias), format->kind);
    }
    // The CSO layout's formats share a magic and differ in the version.
    cso::CsoHeader header;
    header.Magic = format->magic;
    header.Version = format->cso ? format->cso->version : 0;
    if (format->cso && format->cso->readsVersion(format->cso->version)) {
      EXPECT_EQ(FormatOfHeader(header), format->kind);
    }
  }
  EXPECT_EQ(AllFormats()[0], &DefaultFormat());
  EXPECT_EQ(FormatForName("GAME.ZSO").kind, ContainerKind::Zso);
  EXPECT_EQ(FormatForName("game.cso").kind, ContainerKind::Cso1);
  EXPECT_EQ(FormatForName("game.img").kind, DefaultFormat().kind);
  EXPECT_EQ(FormatForName("Game.CHD").kind, ContainerKind::Chd);
  EXPECT_EQ(FormatExtensions(" "), ".cso .zso .chd");
}

// A damaged compressed source stops a recompression at the block, in the
// decompression's words.
TEST(Formats, ADamagedSourceEndsARecompressionAtItsBlock) {
  TempDir dir;
  WriteAll(dir.Path("disc.iso"), MixedImage(100, 64, 8));
  RunOptions zso;
  zso.format = ContainerKind::Zso;
  RecordingSurface make;
  ASSERT_EQ(CompressRecorded(make, dir.Path("disc.iso"), dir.Path("disc.zso"), 9, zso).end, RunEnd::Completed);
  Bytes file = ReadAll(dir.Path("disc.zso"));
  std::size_t damaged = 0;
  while (LE32(file, 24 + 4 * damaged) & 0x80000000u) ++damaged;  // the first LZ4 block
  file[LE32(file, 24 + 4 * damaged)] = 0xFF;  // a literal run longer than the block
  WriteAll(dir.Path("bad.zso"), file);
  WriteAll(dir.Path("keep.cso"), {1, 2});
  RecordingSurface surface;
  const RunOutcome outcome = CompressRecorded(surface, dir.Path("bad.zso"), dir.Path("keep.cso"), 9);
  EXPECT_EQ(outcome.end, RunEnd::Failed);
  EXPECT_EQ(outcome.failure, Failure::DamagedBlock);
  EXPECT_EQ(outcome.failedBlock, static_cast<std::int64_t>(damaged));
  EXPECT_TRUE(std::regex_match(outcome.message, std::regex(" source block " + std::to_string(damaged) +
                                                           " : (LZ4 : .* \\[-[0-9]+\\]|block size error .*)")))
      << outcome.message;
  EXPECT_EQ(ReadAll(dir.Path("keep.cso")), Bytes({1, 2}));
}

// A ZSO or CSO v2 file of four LZ4 blocks to damage; the data of block i
// starts at Start(file, i).
Bytes Lz4Image(ContainerKind kind, std::uint8_t shift = 0) {
  const Bytes image = TextLikeBytes(4 * kBlock, 65);
  Bytes file = CsoHeaderBytes(kind == ContainerKind::Zso ? "ZISO" : "CISO", image.size(), kBlock, shift, 24,
                              kind == ContainerKind::Zso ? 1 : 2);
  const std::size_t unit = std::size_t{1} << shift;
  file.resize((24 + 4 * 5 + unit - 1) / unit * unit, 0);
  for (int i = 0; i < 4; ++i) {
    const Bytes out = Lz4Of(Bytes(image.begin() + i * kBlock, image.begin() + (i + 1) * kBlock));
    PutLE32(file, 24 + 4 * i, static_cast<std::uint32_t>(file.size() / unit) | (kind == ContainerKind::Cso2 ? 0x80000000u : 0));
    file.insert(file.end(), out.begin(), out.end());
    file.resize((file.size() + unit - 1) / unit * unit, 0);
  }
  PutLE32(file, 24 + 16, static_cast<std::uint32_t>(file.size() / unit));
  return file;
}
std::size_t Start(const Bytes& file, int i) { return (LE32(file, 24 + 4 * i) & 0x7FFFFFFF) << file[21]; }

// An unaligned `file` of four blocks with block i's bytes replaced by
// `stream`, the later entries moved along.
Bytes WithBlockStream(const Bytes& file, int i, const Bytes& stream) {
  Bytes rebuilt(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(Start(file, i)));
  rebuilt.insert(rebuilt.end(), stream.begin(), stream.end());
  rebuilt.insert(rebuilt.end(), file.begin() + static_cast<std::ptrdiff_t>(Start(file, i + 1)), file.end());
  const std::int64_t delta = static_cast<std::int64_t>(stream.size()) -
                             static_cast<std::int64_t>(Start(file, i + 1) - Start(file, i));
  for (int k = i + 1; k <= 4; ++k)
    PutLE32(rebuilt, 24 + 4 * k, static_cast<std::uint32_t>(LE32(file, 24 + 4 * k) + delta));
  return rebuilt;
}

TEST(Formats, DamagedZsoAndCsoV2FilesAreToldLikeDamagedCso) {
  TempDir dir;
  struct Row {
    const char* name;
    Bytes file;
    std::string log;  // a regex of the decompression's last log line; empty: completes
  };
  std::vector<Row> rows;
  for (ContainerKind kind : {ContainerKind::Zso, ContainerKind::Cso2}) {
    const std::string label(FormatOf(kind).label);
    rows.push_back({"sound", Lz4Image(kind), ""});
    rows.push_back({"sound, aligned", Lz4Image(kind, 2), ""});
    // Block 1 holds the stream of a shorter block: it decodes short.
    rows.push_back({"decodes short", WithBlockStream(Lz4Image(kind), 1, Lz4Of(TextLikeBytes(1000, 66))),
                    " block 1 : block size error 1000 != 2048"});
    // Block 2 holds the stream of a longer block: it would decode long.
    rows.push_back({"decodes long", WithBlockStream(Lz4Image(kind), 2, Lz4Of(TextLikeBytes(3000, 67))),
                    " block 2 : LZ4 : .* \\[-[0-9]+\\]"});
    Bytes pastSpan = Lz4Image(kind);
    PutLE32(pastSpan, 24 + 4 * 1, LE32(pastSpan, 24 + 4 * 1) - 7);  // block 0 loses its last 7 bytes
    rows.push_back({"runs past its span", pastSpan, " block 0 : LZ4 : .* \\[-[0-9]+\\]"});
    Bytes lastFlag = Lz4Image(kind);
    PutLE32(lastFlag, 24 + 16, LE32(lastFlag, 24 + 16) | 0x80000000u);
    rows.push_back({"a flag on the last entry", lastFlag,
                    label == "ZSO" ? "box: ZSO file format error." : "box: CSO file format error."});
  }
  Bytes wide = Lz4Image(ContainerKind::Zso);
  {
    // Block 3 of a ZSO spans more than a block: loaders cannot take it.
    wide.resize(Start(wide, 3) + 2100, 0);
    PutLE32(wide, 24 + 16, static_cast<std::uint32_t>(wide.size()));
    rows.push_back({"a ZSO span over 2048", wide, " block=3 : read error"});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.file[0] == 'Z' ? "ZSO " : "CSO v2 ") + row.name);
    WriteAll(dir.Path("in"), row.file);
    for (unsigned threads : {1u, 4u}) {
      RecordingSurface surface;
      const RunOutcome outcome = DecompressRecorded(surface, dir.Path("in"), dir.Path("out.iso"), {threads});
      if (row.log.empty()) {
        EXPECT_EQ(outcome.end, RunEnd::Completed) << outcome.message;
        EXPECT_EQ(ReadAll(dir.Path("out.iso")), TextLikeBytes(4 * kBlock, 65));
        EXPECT_TRUE(VerifyFile(dir.Path("in"), {threads}).Sound());
        continue;
      }
      EXPECT_EQ(outcome.end, RunEnd::Failed);
      if (row.log.rfind("box: ", 0) == 0) {
        ASSERT_EQ(surface.Boxes().size(), 1u);
        EXPECT_EQ(surface.Boxes()[0].text, row.log.substr(5));
        EXPECT_EQ(VerifyFile(dir.Path("in"), {threads}).open, ImageOpenResult::FormatError);
        continue;
      }
      EXPECT_EQ(outcome.failure, Failure::DamagedBlock);
      EXPECT_TRUE(surface.Boxes().empty());
      EXPECT_TRUE(std::regex_match(surface.Logs().back(), std::regex(row.log))) << surface.Logs().back();
      const VerifyReport report = VerifyFile(dir.Path("in"), {threads});
      EXPECT_GE(report.damagedBlocks, 1u);
    }
  }
}

TEST(Formats, InfoTellsTheFormatAndItsBlocks) {
  TempDir dir;
  WriteAll(dir.Path("disc.iso"), MixedImage(64, 68, 8));
  for (const FormatRow& format : kFormats) {
    RunOptions options;
    options.format = format.kind;
    RecordingSurface surface;
    ASSERT_EQ(CompressRecorded(surface, dir.Path("disc.iso"), dir.Path("out"), 9, options).end, RunEnd::Completed);
    const CsoInfo info = ReadCsoInfo(dir.Path("out"));
    ASSERT_EQ(info.open, ImageOpenResult::Ok);
    EXPECT_EQ(info.format, format.kind);
    EXPECT_TRUE(info.indexOk) << info.indexProblem;
    Written w;
    IndependentRead(ReadAll(dir.Path("out")), format.kind, w);
    EXPECT_EQ(info.storedBlocks, w.stored);
    EXPECT_EQ(info.deflatedBlocks, w.deflated);
    EXPECT_EQ(info.lz4Blocks, w.lz4);
  }
}

}  // namespace
