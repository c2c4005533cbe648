#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <regex>

#include "core/compress_run.h"
#include "core/decompress_run.h"
#include "core/image_check.h"
#include "cso_builder.h"
#include "test_support.h"
#include "platform/file.h"

namespace {

using namespace tarvik;
using namespace tarvik::test;
using Kind = Report::Kind;

constexpr std::size_t kBlock = 2048;

// `image` followed by the zeros that fill its last 2048-byte block.
Bytes ZeroFilled(const Bytes& image) {
  Bytes out = image;
  out.resize((image.size() + kBlock - 1) / kBlock * kBlock, 0);
  return out;
}

// A raw deflate stream as another writer might make it: its own strategy,
// window and memory level, optionally split by a sync flush.
Bytes OtherEncoder(const std::uint8_t* data, std::size_t size, int level, int windowBits,
                   int memLevel, int strategy, std::size_t flushAt = 0) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, windowBits, memLevel, strategy);
  Bytes out(2 * size + 64);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  z.next_in = const_cast<std::uint8_t*>(data);
  if (flushAt) {
    z.avail_in = static_cast<uInt>(flushAt);
    deflate(&z, Z_SYNC_FLUSH);
  }
  z.avail_in += static_cast<uInt>(size - flushAt);
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

void ExpectCompleted(const RecordingSurface& surface) {
  const auto boxes = surface.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon, BoxIcon::Information);
  EXPECT_TRUE(std::regex_match(
      boxes[0].text, std::regex("CISO file decompression completed\\.\n\nExecution time: [0-9]+ seconds")))
      << boxes[0].text;
}

TEST(DecompressRun, RestoresEveryByteOfWhatTheCompressorWrote) {
  TempDir dir;
  const std::vector<std::pair<const char*, Bytes>> sources = {
      {"2048 bytes", TextLikeBytes(2048, 2)}, {"2049 bytes", TextLikeBytes(2049, 3)},
      {"5000 bytes", TextLikeBytes(5000, 4)}, {"10 zero blocks", Bytes(10 * kBlock, 0)},
      {"random blocks", RandomBytes(6 * kBlock, 5)}, {"mixed", MixedImage(57, 6)},
  };
  for (const auto& [name, source] : sources) {
    for (int level : {1, 6, 9}) {
      SCOPED_TRACE(std::string(name) + " at level " + std::to_string(level));
      WriteAll(dir.Path("in.iso"), source);
      RecordingSurface compress;
      CompressRecorded(compress, dir.Path("in.iso"), dir.Path("mid.cso"), level);
      RecordingSurface surface;
      DecompressRecorded(surface, dir.Path("mid.cso"), dir.Path("out.iso"));
      EXPECT_EQ(ReadAll(dir.Path("out.iso")), ZeroFilled(source));
      ExpectCompleted(surface);

      const std::size_t blocks = ZeroFilled(source).size() / kBlock;
      const std::vector<std::string> logs = surface.Logs();
      ASSERT_EQ(logs.size(), 5 + blocks);  // fewer than 100 blocks: a report per block
      EXPECT_EQ(logs[0], "Decompress " + dir.Path("mid.cso") + " to " + dir.Path("out.iso"));
      // The header counts the blocks carried, the last one filled with zeros.
      EXPECT_EQ(logs[1], "Total File Size " + std::to_string(blocks * kBlock) + " bytes");
      EXPECT_EQ(logs[2], "Block size      2048  bytes");
      EXPECT_EQ(logs[3], "Total blocks    " + std::to_string(blocks) + "  blocks");
      EXPECT_EQ(logs[4], "Index align     0");
      for (std::size_t i = 0; i < blocks; ++i)
        EXPECT_EQ(logs[5 + i], "Decompress " + std::to_string(i * 100 / blocks) + "%");
    }
  }
}

TEST(DecompressRun, ReportsFromBlockZeroAndLeavesTheBarAtTheLastReport) {
  TempDir dir;
  WriteAll(dir.Path("in.iso"), MixedImage(1000, 7));
  RecordingSurface compress;
  CompressRecorded(compress, dir.Path("in.iso"), dir.Path("in.cso"), 1);
  RecordingSurface surface;
  DecompressRecorded(surface, dir.Path("in.cso"), dir.Path("out.iso"));
  ExpectCompleted(surface);
  EXPECT_EQ(ReadAll(dir.Path("out.iso")), ReadAll(dir.Path("in.iso")));
  int blocksSeen = 0;
  std::vector<int> reportBlocks;
  for (const Report& r : surface.reports) {
    if (r.kind == Kind::Block) ++blocksSeen;
    if (r.kind == Kind::Progress && blocksSeen > 0) {
      EXPECT_EQ(r.value, (blocksSeen - 1) / 10);
      reportBlocks.push_back(blocksSeen - 1);
    }
  }
  ASSERT_EQ(reportBlocks.size(), 100u);
  for (std::size_t k = 0; k < reportBlocks.size(); ++k) EXPECT_EQ(reportBlocks[k], int(k) * 10);
  EXPECT_EQ(surface.Values(Kind::Progress).back(), 99);  // not set to 100 at the end
  EXPECT_EQ(surface.Values(Kind::Ratio), std::vector<std::int64_t>{0});
  EXPECT_EQ(surface.Logs().back(), "Decompress 99%");
}

TEST(DecompressRun, RestoresFilesLaidOutByOtherWriters) {
  TempDir dir;
  const Bytes image = MixedImage(24, 8);
  auto with = [](int level, int windowBits, int memLevel, int strategy, std::size_t flushAt = 0) {
    return [=](const std::uint8_t* b, std::size_t n) {
      return OtherEncoder(b, n, level, windowBits, memLevel, strategy, flushAt);
    };
  };
  // Deflates a block unless it is random-looking, which other writers store.
  auto storeRandom = [&](auto encode) {
    return [=](const std::uint8_t* b, std::size_t n) {
      Bytes out = encode(b, n);
      return out.size() >= n - 32 ? Bytes{} : out;
    };
  };
  const struct { const char* name; CsoLayout layout; } rows[] = {
      {"HeaderSize 24, Version 1", {24, 1, 0, 2048, storeRandom(with(9, -15, 8, Z_DEFAULT_STRATEGY))}},
      {"Version 0", {0, 0, 0, 2048, storeRandom(with(6, -15, 8, Z_DEFAULT_STRATEGY))}},
      {"align 1", {24, 1, 1, 2048, storeRandom(with(9, -15, 8, Z_DEFAULT_STRATEGY))}},
      {"align 2, Huffman only", {24, 1, 2, 2048, storeRandom(with(9, -15, 8, Z_HUFFMAN_ONLY))}},
      {"align 3, fixed codes", {24, 1, 3, 2048, storeRandom(with(5, -15, 8, Z_FIXED))}},
      {"align 4, small window", {24, 1, 4, 2048, storeRandom(with(9, -9, 1, Z_DEFAULT_STRATEGY))}},
      {"align 4, all stored", {24, 1, 4, 2048, nullptr}},
      {"run-length, split stream", {0, 1, 0, 2048, storeRandom(with(9, -15, 8, Z_RLE, 1000))}},
      {"level 0 deflate blocks", {0, 1, 0, 2048, with(0, -15, 8, Z_DEFAULT_STRATEGY)}},
      {"block size 4096", {24, 1, 2, 4096, storeRandom(with(9, -15, 8, Z_DEFAULT_STRATEGY))}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteAll(dir.Path("other.cso"), BuildCso(image, row.layout));
    RecordingSurface surface;
    DecompressRecorded(surface, dir.Path("other.cso"), dir.Path("out.iso"));
    ExpectCompleted(surface);
    EXPECT_EQ(ReadAll(dir.Path("out.iso")), image);
    EXPECT_EQ(surface.Logs().at(4), "Index align     " + std::to_string(row.layout.indexAlign));
  }
}

struct Damage {
  const char* name;
  Bytes file;
  Kind kind;          // Box or Log
  std::string text;   // exact text; a regex for zlib's own words
};

// A valid image of 4 deflated blocks to damage: blocks start at 44.
Bytes GoodImage() {
  CsoLayout layout;
  layout.encode = [](const std::uint8_t* b, std::size_t n) { return RawDeflate(b, n, 9); };
  return BuildCso(TextLikeBytes(4 * kBlock, 9), layout);
}
std::uint32_t EntryOf(const Bytes& cso, int i) { return LE32(cso, 24 + 4 * i); }

// An image of one 2048-byte block whose deflate stream holds `contents`,
// whatever their length.
Bytes OneBlockImage(const Bytes& contents) {
  Bytes file = CsoHeaderBytes("CISO", 2048, 2048);
  const Bytes stream = RawDeflate(contents.data(), contents.size(), 9);
  file.resize(32);
  PutLE32(file, 24, 32);
  PutLE32(file, 28, static_cast<std::uint32_t>(32 + stream.size()));
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

std::vector<Damage> DamageTable() {
  std::vector<Damage> rows;
  auto add = [&](const char* name, Bytes file, Kind kind, std::string text) {
    rows.push_back({name, std::move(file), kind, std::move(text)});
  };
  add("empty source", {}, Kind::Box, "File read error.");
  add("only CISO", {'C', 'I', 'S', 'O'}, Kind::Box, "CSO file format error.");
  add("wrong magic", CsoHeaderBytes("CISP", 4096, 2048), Kind::Box, "The source is not a CSO, ZSO or CHD image or a CUE/BIN set, nor a disc image.");
  add("BlockSize 0", CsoHeaderBytes("CISO", 4096, 0), Kind::Box, "CSO file format error.");
  add("TotalBytes 0", CsoHeaderBytes("CISO", 0, 2048), Kind::Box, "CSO file format error.");
  // A header the file cannot hold is refused before memory is taken for it.
  add("BlockSize 2^31", CsoHeaderBytes("CISO", 3ull << 31, 0x80000000u), Kind::Box,
      "CSO file format error.");
  add("BlockSize 32 MiB", CsoHeaderBytes("CISO", 3ull << 25, 1u << 25), Kind::Box,
      "CSO file format error.");
  add("BlockSize 256", CsoHeaderBytes("CISO", 4096, 256), Kind::Box, "CSO file format error.");
  add("BlockSize 3000", CsoHeaderBytes("CISO", 6000, 3000), Kind::Box, "CSO file format error.");
  Bytes align32 = GoodImage();
  align32[21] = 32;
  add("IndexAlign 32", align32, Kind::Box, "CSO file format error.");
  add("index of 2^30 entries in a header-sized file", CsoHeaderBytes("CISO", 2048ull << 30, 2048),
      Kind::Box, "CSO file format error.");
  add("2^31 blocks", CsoHeaderBytes("CISO", 2048ull << 31, 2048), Kind::Box, "CSO file format error.");
  add("2^62 blocks", CsoHeaderBytes("CISO", ~0ull, 2048), Kind::Box, "CSO file format error.");
  add("header without index", CsoHeaderBytes("CISO", 4096, 2048), Kind::Box, "CSO file format error.");

  Bytes damaged = GoodImage();
  damaged[EntryOf(damaged, 1)] = 0x07;  // final block of the invalid type 3
  add("damaged deflate stream", damaged, Kind::Log, " block 1 : inflate : invalid block type \\[-3\\]");

  Bytes zeroLength = GoodImage();
  PutLE32(zeroLength, 24 + 4 * 2, EntryOf(zeroLength, 1));  // block 1 ends where it starts
  add("zero-length block", zeroLength, Kind::Log, " block 1 : inflate :  \\[-5\\]");

  add("stream gives more than a block", OneBlockImage(Bytes(4096, 'x')), Kind::Log,
      " block 0 : inflate :  \\[0\\]");
  add("stream ends early", OneBlockImage(Bytes(1000, 'y')), Kind::Log,
      " block 0 : block size error 1000 != 2048");

  Bytes decreasing = GoodImage();
  PutLE32(decreasing, 24 + 4 * 3, EntryOf(decreasing, 1));  // block 2 ends before it starts
  add("decreasing index entries", decreasing, Kind::Log, " block=2 : read error");

  Bytes shortIndex = GoodImage();
  shortIndex.resize(24 + 4 * 2 + 2);  // cut inside entry 2, before any block data
  add("short index", shortIndex, Kind::Box, "CSO file format error.");

  Bytes far = GoodImage();
  PutLE32(far, 24 + 4 * 2, 0x7FFFFF00u);  // block 2 far past the end of the file
  add("block past the end of the file", far, Kind::Log, " block=1 : read error");

  Bytes cut = GoodImage();
  cut.resize(EntryOf(cut, 3) + 10);  // the last block's data cut short
  add("data cut short", cut, Kind::Log, " block=3 : read error");
  return rows;
}

// Damage past the first batches of workers: blocks 150 and 200 of 300, and
// the data of block 260 cut off; the first in block order is the one told.
Bytes ImageDamagedLate(Bytes& image) {
  image = MixedImage(300, 23, 16);
  CsoLayout layout;
  layout.encode = [](const std::uint8_t* b, std::size_t n) {
    Bytes out = RawDeflate(b, n, 6);
    return out.size() >= n ? Bytes{} : out;
  };
  Bytes file = BuildCso(image, layout);
  for (int block : {150, 200}) {
    EXPECT_FALSE(LE32(file, 24 + 4 * block) & 0x80000000u);
    file[LE32(file, 24 + 4 * block)] = 0x07;  // final block of the invalid type 3
  }
  file.resize(LE32(file, 24 + 4 * 260) + 5);
  return file;
}

TEST(DecompressRun, RefusesDamagedFilesWithExactlyOneReport) {
  TempDir dir;
  std::vector<Damage> rows = DamageTable();
  Bytes image;
  rows.push_back({"damaged late", ImageDamagedLate(image), Kind::Log,
                  " block 150 : inflate : invalid block type \\[-3\\]"});
  for (const Damage& row : rows) {
   for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::string(row.name) + ", threads " + std::to_string(threads));
    WriteAll(dir.Path("bad.cso"), row.file);
    const int descriptors = OpenDescriptorCount();
    RecordingSurface surface;
    const RunOutcome outcome =
        DecompressRecorded(surface, dir.Path("bad.cso"), dir.Path("out.iso"), {threads, /*keepPartial=*/true});
    EXPECT_EQ(outcome.end, RunEnd::Failed);
    const auto boxes = surface.Boxes();
    const std::vector<std::string> logs = surface.Logs();
    if (row.kind == Kind::Box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, row.text);
      EXPECT_EQ(boxes[0].icon, BoxIcon::Error);
      EXPECT_TRUE(logs.empty());  // the statistics come after the index is read
    } else {
      EXPECT_TRUE(boxes.empty());
      ASSERT_FALSE(logs.empty());
      EXPECT_TRUE(std::regex_match(logs.back(), std::regex(row.text))) << logs.back();
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    // A source refused by its header is refused before the destination is
    // made, even with keepPartial; a damaged block keeps what came before.
    EXPECT_EQ(std::filesystem::exists(dir.Path("out.iso")), row.kind == Kind::Log);
    if (std::string(row.name) == "damaged late") {
      EXPECT_EQ(ReadAll(dir.Path("out.iso")), Bytes(image.begin(), image.begin() + 150 * kBlock));
    }
    std::filesystem::remove(dir.Path("out.iso"));
   }
  }
}

// Images that do not end on a block boundary: the last index entry holds the
// rest of the image, and exactly the header's total comes back, whichever
// way the last block was written (deflated alone, stored alone, or deflated
// as a whole block of zeros past the end).
TEST(DecompressRun, RestoresExactlyTheTotalOfImagesOfAnySize) {
  TempDir dir;
  auto deflate9 = [](const std::uint8_t* b, std::size_t n) { return RawDeflate(b, n, 9); };
  for (std::uint32_t blockSize : {2048u, 16384u}) {
    for (std::size_t total : {std::size_t{1}, std::size_t{2047}, std::size_t{2049}, std::size_t{3} * 16384 + 6144}) {
      for (int form = 0; form < 3; ++form) {
        SCOPED_TRACE(std::to_string(total) + " bytes in blocks of " + std::to_string(blockSize) + ", form " +
                     std::to_string(form));
        const Bytes image = TextLikeBytes(total, 40 + form);
        CsoLayout layout;
        layout.blockSize = blockSize;
        layout.encode = form == 1 ? nullptr : std::function<Bytes(const std::uint8_t*, std::size_t)>(deflate9);
        layout.wholeLastBlock = form == 2;
        WriteAll(dir.Path("odd.cso"), BuildCso(image, layout));
        for (unsigned threads : {1u, 3u}) {
          RecordingSurface surface;
          const RunOutcome outcome = DecompressRecorded(surface, dir.Path("odd.cso"), dir.Path("out.iso"), {threads});
          ExpectCompleted(surface);
          EXPECT_EQ(ReadAll(dir.Path("out.iso")), image);
          EXPECT_EQ(outcome.bytesWritten, total);
        }
        const VerifyReport report = VerifyFile(dir.Path("odd.cso"), {});
        EXPECT_TRUE(report.Sound());
        EXPECT_EQ(report.blocks, (total + blockSize - 1) / blockSize);
      }
    }
  }
  // 2 GiB + 6 KiB in 16 KiB blocks, as other writers make large images: the
  // last 6 KiB come back too. (Every block is the same deflated zeros but
  // the last, so the file stays small.)
  const std::uint64_t total = (std::uint64_t{2} << 30) + 6144;
  const std::uint64_t blocks = (total + 16383) / 16384;
  const Bytes zeros(16384, 0);
  const Bytes zeroStream = RawDeflate(zeros.data(), zeros.size(), 9);
  const Bytes tail = TextLikeBytes(6144, 44);
  Bytes file = CsoHeaderBytes("CISO", total, 16384);
  const std::uint64_t dataStart = 24 + 4 * (blocks + 1);
  file.resize(dataStart + (blocks - 1) * zeroStream.size());
  for (std::uint64_t i = 0; i < blocks; ++i)
    PutLE32(file, 24 + 4 * i, static_cast<std::uint32_t>(dataStart + i * zeroStream.size()) |
                                  (i + 1 == blocks ? 0x80000000u : 0));
  for (std::uint64_t i = 0; i + 1 < blocks; ++i)
    std::copy(zeroStream.begin(), zeroStream.end(), file.begin() + static_cast<std::ptrdiff_t>(dataStart + i * zeroStream.size()));
  file.insert(file.end(), tail.begin(), tail.end());
  PutLE32(file, 24 + 4 * blocks, static_cast<std::uint32_t>(file.size()));
  WriteAll(dir.Path("large.cso"), file);
  {
    RecordingSurface surface;
    const RunOutcome outcome = DecompressRecorded(surface, dir.Path("large.cso"), "/dev/null", {2});
    ExpectCompleted(surface);
    EXPECT_EQ(outcome.bytesWritten, total);
    EXPECT_EQ(outcome.blocksDone, blocks);
  }
}

// Positions are 64-bit: a block stored past 4 GiB (shift 2 takes entries
// there) must be read from there, not from where 32 bits would wrap to.
TEST(DecompressRun, RestoresABlockStoredPast4GiB) {
  TempDir dir;
  const Bytes image = MixedImage(2, 25, 1);
  Bytes deflated = RawDeflate(image.data() + kBlock, kBlock, 9);
  deflated.resize((deflated.size() + 3) / 4 * 4, 0);  // padded to the alignment
  const std::uint64_t farPosition = (std::uint64_t{1} << 32) + 4096;  // wraps to 4096
  Bytes head = CsoHeaderBytes("CISO", 2 * kBlock, kBlock, /*indexAlign=*/2);
  head.resize(36);
  PutLE32(head, 24, static_cast<std::uint32_t>(farPosition >> 2) | 0x80000000u);  // block 0, stored
  PutLE32(head, 28, static_cast<std::uint32_t>((farPosition + kBlock) >> 2));      // block 1, deflated
  PutLE32(head, 32, static_cast<std::uint32_t>((farPosition + kBlock + deflated.size()) >> 2));
  head.resize(4096 + 2 * kBlock, 0xAA);  // what wrapped positions would find
  {
    File far = File::Create(dir.Path("far.cso"));  // sparse up to the blocks
    far.Write(head.data(), head.size());
    far.Seek(farPosition);
    far.Write(image.data(), kBlock);
    far.Write(deflated.data(), deflated.size());
    far.Close();
  }
  RecordingSurface surface;
  const RunOutcome outcome = DecompressRecorded(surface, dir.Path("far.cso"), dir.Path("out.iso"));
  EXPECT_EQ(outcome.end, RunEnd::Completed);
  EXPECT_EQ(ReadAll(dir.Path("out.iso")), image);
}

// With alignment, a deflate stream plus its padding can span exactly a
// block; it is inflated. Without alignment a block that long is copied, as
// such files have always been read.
TEST(DecompressRun, PaddedStreamsSpanningABlockAreInflatedOthersCopied) {
  TempDir dir;
  // A block that deflates to between 2033 and 2047 bytes: padded to 16, 2048.
  Bytes block;
  for (std::size_t zeros = 0; zeros < 400 && block.empty(); ++zeros) {
    Bytes candidate = RandomBytes(kBlock, 26);
    std::fill(candidate.begin(), candidate.begin() + zeros, 0);
    const std::size_t length = RawDeflate(candidate.data(), kBlock, 9).size();
    if (length >= 2033 && length < 2048) block = candidate;
  }
  ASSERT_FALSE(block.empty());
  Bytes image = block;
  const Bytes text = TextLikeBytes(kBlock, 27);
  image.insert(image.end(), text.begin(), text.end());
  CsoLayout layout;
  layout.indexAlign = 4;
  layout.padding = 0;
  layout.encode = [](const std::uint8_t* b, std::size_t n) { return RawDeflate(b, n, 9); };
  const Bytes cso = BuildCso(image, layout);
  ASSERT_EQ((LE32(cso, 28) - LE32(cso, 24)) << 4, kBlock);
  WriteAll(dir.Path("padded.cso"), cso);
  RecordingSurface surface;
  DecompressRecorded(surface, dir.Path("padded.cso"), dir.Path("out.iso"));
  ExpectCompleted(surface);
  EXPECT_EQ(ReadAll(dir.Path("out.iso")), image);

  // Unaligned: an unflagged block of exactly 2048 bytes is the block itself.
  CsoLayout plain;
  plain.encode = [](const std::uint8_t* b, std::size_t n) { return Bytes(b, b + n); };
  WriteAll(dir.Path("plain.cso"), BuildCso(image, plain));
  RecordingSurface plainSurface;
  DecompressRecorded(plainSurface, dir.Path("plain.cso"), dir.Path("plain.iso"));
  ExpectCompleted(plainSurface);
  EXPECT_EQ(ReadAll(dir.Path("plain.iso")), image);

  // Even where those 2048 bytes are themselves a deflate stream of a whole
  // block: unaligned, they are the block; aligned, the stream is inflated.
  Bytes stream, inflated;
  const Bytes wide = RandomBytes(kBlock, 28), narrow = RandomBytes(kBlock, 29);
  for (std::size_t k = 1200; k < kBlock && stream.empty(); ++k) {
    Bytes candidate(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(k));
    for (std::size_t i = k; i < kBlock; ++i) candidate.push_back(narrow[i] & 0x3F);
    Bytes packed = RawDeflate(candidate.data(), kBlock, 9);
    if (packed.size() == kBlock) stream = std::move(packed), inflated = std::move(candidate);
  }
  ASSERT_FALSE(stream.empty());
  for (const std::uint8_t align : {0, 2}) {
    SCOPED_TRACE(int{align});
    CsoLayout layout;
    layout.indexAlign = align;
    layout.encode = [&](const std::uint8_t*, std::size_t) { return stream; };
    WriteAll(dir.Path("stream.cso"), BuildCso(Bytes(kBlock, 0), layout));
    RecordingSurface streamSurface;
    DecompressRecorded(streamSurface, dir.Path("stream.cso"), dir.Path("stream.iso"));
    ExpectCompleted(streamSurface);
    EXPECT_EQ(ReadAll(dir.Path("stream.iso")), align == 0 ? stream : inflated);
  }
}

TEST(DecompressRun, AStopEndsAfterTheCurrentBlock) {
  TempDir dir;
  const Bytes image = MixedImage(30, 10);
  WriteAll(dir.Path("in.iso"), image);
  RecordingSurface compress;
  CompressRecorded(compress, dir.Path("in.iso"), dir.Path("in.cso"), 9);
  for (int stopAt : {0, 12, 29}) {  // 29: during the last block's pump
    SCOPED_TRACE(stopAt);
    RecordingSurface surface;
    surface.stopAtBlock = stopAt;
    DecompressRecorded(surface, dir.Path("in.cso"), dir.Path("out.iso"), {0, /*keepPartial=*/true});
    const auto boxes = surface.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "CISO file decompression interrupted.");
    EXPECT_EQ(boxes[0].icon, BoxIcon::Warning);
    const Bytes out = ReadAll(dir.Path("out.iso"));
    EXPECT_EQ(out, Bytes(image.begin(), image.begin() + (stopAt + 1) * kBlock));
  }
}

TEST(DecompressRun, RefusesToOverwriteItsSourceAndLeavesOthersAlone) {
  TempDir dir;
  WriteAll(dir.Path("in.iso"), MixedImage(8, 11));
  RecordingSurface compress;
  CompressRecorded(compress, dir.Path("in.iso"), dir.Path("disc.cso"), 9);
  const Bytes cso = ReadAll(dir.Path("disc.cso"));
  std::filesystem::create_symlink(dir.Path("disc.cso"), dir.Path("link.iso"));
  for (const std::string& destination : {dir.Path("disc.cso"), dir.Path("link.iso")}) {
    RecordingSurface surface;
    DecompressRecorded(surface, dir.Path("disc.cso"), destination);
    ASSERT_EQ(surface.Boxes().size(), 1u);
    EXPECT_EQ(surface.Boxes()[0].text, "Source and destination are the same file.");
    EXPECT_EQ(surface.Boxes()[0].icon, BoxIcon::Error);
    EXPECT_EQ(ReadAll(dir.Path("disc.cso")), cso);
  }
  // A missing source raises before the destination is touched.
  WriteAll(dir.Path("keep.iso"), {1, 2, 3});
  RecordingSurface surface;
  EXPECT_THROW(DecompressRecorded(surface, dir.Path("missing.cso"), dir.Path("keep.iso")), FileError);
  EXPECT_EQ(ReadAll(dir.Path("keep.iso")), Bytes({1, 2, 3}));
  // A refused write raises too.
  EXPECT_THROW(DecompressRecorded(surface, dir.Path("disc.cso"), "/dev/full"), FileError);
}

}  // namespace

namespace {

// The fuzz corpus replayed: every input ends in the run's own report or a
// raised error, and (in the sanitizer build) touches no memory it should not.
TEST(DecompressRun, EveryFuzzCorpusInputEndsInOneReport) {
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TARVIK_FUZZ_CORPUS)) {
    SCOPED_TRACE(entry.path().string());
    RecordingSurface surface;
    try {
      DecompressRecorded(surface, entry.path().string(), "/dev/null");
    } catch (const FileError&) {
      EXPECT_TRUE(surface.Boxes().empty());
    }
    EXPECT_LE(surface.Boxes().size(), 1u);
    ++inputs;
  }
  EXPECT_GT(inputs, 0);
}

}  // namespace
