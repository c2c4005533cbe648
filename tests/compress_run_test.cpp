#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "core/compress_run.h"
#include "cso_builder.h"
#include "test_support.h"
#include "platform/file.h"

namespace {

using namespace tarvik;
using namespace tarvik::test;
using Kind = Report::Kind;

constexpr std::size_t kBlock = 2048;

// Checks a CSO image against its source using zlib as the control: header
// fields, index positions and flags, and every block equal to zlib's own raw
// deflate of the source block at `level` (or stored raw when that is not
// shorter) and inflating back to it on its own. A source that ends inside a
// block is carried whole, its last block filled with zeros.
void ExpectCsoOf(const Bytes& cso, const Bytes& unpadded, int level) {
  Bytes source = unpadded;
  source.resize((unpadded.size() + kBlock - 1) / kBlock * kBlock, 0);
  const std::size_t blocks = source.size() / kBlock;
  ASSERT_GE(cso.size(), 24 + 4 * (blocks + 1));
  EXPECT_EQ(std::string(cso.begin(), cso.begin() + 4), "CISO");
  EXPECT_EQ(LE32(cso, 4), 0u);  // HeaderSize is written as 0
  EXPECT_EQ(LE64(cso, 8), blocks * kBlock);  // whole blocks only: readers take nothing else
  EXPECT_EQ(LE32(cso, 16), kBlock);
  EXPECT_EQ(cso[20], 1);
  EXPECT_EQ(cso[21], 0);
  EXPECT_EQ(cso[22] | cso[23], 0);

  std::uint32_t expectedPosition = static_cast<std::uint32_t>(24 + 4 * (blocks + 1));
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::uint32_t entry = LE32(cso, 24 + 4 * i);
    const std::uint32_t position = entry & 0x7FFFFFFF;
    const std::uint32_t next = LE32(cso, 24 + 4 * (i + 1)) & 0x7FFFFFFF;
    ASSERT_EQ(position, expectedPosition) << "block " << i;
    const std::uint8_t* block = source.data() + i * kBlock;
    const Bytes zlibOutput = RawDeflate(block, kBlock, level);
    if (zlibOutput.size() >= kBlock) {
      ASSERT_TRUE(entry & 0x80000000u) << "block " << i << " should be stored";
      ASSERT_EQ(next - position, kBlock);
      ASSERT_TRUE(std::equal(block, block + kBlock, cso.begin() + position));
    } else {
      ASSERT_FALSE(entry & 0x80000000u) << "block " << i;
      ASSERT_EQ(Bytes(cso.begin() + position, cso.begin() + next), zlibOutput) << "block " << i;
      const Bytes inflated = RawInflate(cso.data() + position, next - position, kBlock);
      ASSERT_TRUE(std::equal(block, block + kBlock, inflated.begin(), inflated.end()));
    }
    expectedPosition = next;
  }
  const std::uint32_t last = LE32(cso, 24 + 4 * blocks);
  EXPECT_EQ(last, expectedPosition);
  EXPECT_EQ(last, cso.size());  // the last entry is the end of the file, flag clear
}

struct Source {
  const char* name;
  Bytes bytes;
};

std::vector<Source> SourceTable() {
  return {
      {"2048 bytes", TextLikeBytes(2048, 2)},
      {"2049 bytes", TextLikeBytes(2049, 3)},
      {"5000 bytes", TextLikeBytes(5000, 4)},
      {"10 zero blocks", Bytes(10 * kBlock, 0)},
      {"random blocks", RandomBytes(6 * kBlock, 5)},
      {"mixed", MixedImage(41, 6)},
  };
}

TEST(CompressRun, WritesWhatZlibGivesForEveryBlockAtEveryLevel) {
  TempDir dir;
  for (const Source& source : SourceTable()) {
    for (int level : {1, 6, 9}) {
      SCOPED_TRACE(std::string(source.name) + " at level " + std::to_string(level));
      const std::string in = dir.Path("in.iso");
      const std::string out = dir.Path("out.cso");
      WriteAll(in, source.bytes);
      RecordingSurface surface;
      CompressRecorded(surface, in, out, level);
      const Bytes cso = ReadAll(out);
      ExpectCsoOf(cso, source.bytes, level);

      const std::vector<std::string> logs = surface.Logs();
      ASSERT_GE(logs.size(), 5u);
      EXPECT_EQ(logs[0], "Compress " + in + " to " + out);
      EXPECT_EQ(logs[1], "Total File Size " + std::to_string(source.bytes.size()) + " bytes");
      EXPECT_EQ(logs[2], "block size      2048  bytes");
      EXPECT_EQ(logs[3], "index align     1");
      EXPECT_EQ(logs[4], "compress level  " + std::to_string(level));

      const auto boxes = surface.Boxes();
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].icon, BoxIcon::Information);
      const std::uint64_t ratio = cso.size() * 100 / source.bytes.size();
      const std::size_t zeros = (kBlock - source.bytes.size() % kBlock) % kBlock;
      const std::regex expected(
          "ISO file compression completed\\.\n\nTotal size: " +
          std::to_string(cso.size() / 1024) + " kB\nCompression ratio: " +
          std::to_string(ratio) + "%\nExecution time: [0-9]+ seconds" +
          (zeros ? "\n\n" + std::to_string(zeros) + " zero bytes were added to fill the last 2048-byte block\\."
                 : ""));
      EXPECT_TRUE(std::regex_match(boxes[0].text, expected)) << boxes[0].text;
      EXPECT_EQ(surface.Values(Kind::Progress).back(), 100);
    }
  }
}

// Sources that cannot be images end with a log line before the destination
// is created, so an existing one keeps its bytes.
TEST(CompressRun, RefusesSourcesThatAreNoImageBeforeTouchingTheDestination) {
  TempDir dir;
  WriteAll(dir.Path("disc.iso"), MixedImage(10, 3));
  RecordingSurface make;
  CompressRecorded(make, dir.Path("disc.iso"), dir.Path("disc.cso"), 9);
  WriteAll(dir.Path("empty.iso"), {});
  WriteAll(dir.Path("small.iso"), TextLikeBytes(2047, 1));
  Bytes badHeader = CsoHeaderBytes("CISO", 6000, 3000);  // a block size no reader takes
  badHeader.resize(4096, 0);
  WriteAll(dir.Path("bad.cso"), badHeader);
  ASSERT_EQ(mkfifo(dir.Path("pipe").c_str(), 0600), 0);
  const int pipeWriter = ::open(dir.Path("pipe").c_str(), O_RDWR);
  const struct { std::string source, line; } rows[] = {
      {dir.Path("empty.iso"), "Nothing to compress: the source has no whole 2048-byte block"},
      {dir.Path("small.iso"), "Nothing to compress: the source has no whole 2048-byte block"},
      {"/dev/null", "Can't get file size: the source is not a file or a disc"},
      {dir.Path("pipe"), "Can't get file size: the source is not a file or a disc"},
      {dir.Path("bad.cso"), "The source's CSO header is damaged"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source);
    WriteAll(dir.Path("keep.cso"), {1, 2, 3});
    RecordingSurface surface;
    const RunOutcome outcome = CompressRecorded(surface, row.source, dir.Path("keep.cso"), 9);
    EXPECT_EQ(outcome.end, RunEnd::Failed);
    EXPECT_EQ(outcome.message, row.line);
    EXPECT_EQ(surface.Logs(), std::vector<std::string>{row.line});
    EXPECT_TRUE(surface.Boxes().empty());
    EXPECT_EQ(ReadAll(dir.Path("keep.cso")), Bytes({1, 2, 3}));
  }
  ::close(pipeWriter);
}

// An independent reader, zlib alone: restores every block of `cso` and checks
// the alignment rules (blocks at multiples of 2^shift, zero padding, the last
// entry at the end of the file).
Bytes RestoreWithZlibAlone(const Bytes& cso, unsigned expectedShift) {
  const std::uint64_t total = LE64(cso, 8);
  const unsigned shift = cso[21];
  EXPECT_EQ(shift, expectedShift);
  const std::size_t blocks = total / kBlock;
  Bytes image;
  std::uint64_t previousEnd = 24 + 4 * (blocks + 1);
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::uint32_t entry = LE32(cso, 24 + 4 * i);
    const std::uint64_t position = std::uint64_t{entry & 0x7FFFFFFFu} << shift;
    const std::uint64_t next = std::uint64_t{LE32(cso, 28 + 4 * i) & 0x7FFFFFFFu} << shift;
    EXPECT_TRUE(std::all_of(cso.begin() + previousEnd, cso.begin() + position, [](auto b) { return b == 0; }));
    if (entry & 0x80000000u) {
      image.insert(image.end(), cso.begin() + position, cso.begin() + position + kBlock);
      previousEnd = position + kBlock;
    } else {
      // The stream ends before its padding; inflate stops there by itself.
      const Bytes block = RawInflate(cso.data() + position, next - position, kBlock);
      image.insert(image.end(), block.begin(), block.end());
      previousEnd = next;
    }
  }
  EXPECT_EQ(std::uint64_t{LE32(cso, 24 + 4 * blocks)} << shift, cso.size());
  EXPECT_EQ(cso.size() % (1u << shift), 0u);
  return image;
}

TEST(CompressRun, LargeImagesGetTheSmallestAlignmentThatHoldsEveryPosition) {
  TempDir dir;
  const Bytes source = MixedImage(300, 24, 7);  // 614 400 bytes, all kinds of blocks
  WriteAll(dir.Path("in.iso"), source);
  // With every block stored the file would end at 1228 + 300 * 2048 = 615 628.
  const struct { std::uint64_t limit; unsigned shift; } rows[] = {
      {615629, 0},      // just fits unaligned: written exactly as ever
      {615628, 1},      // one byte short: shift 1
      {615628 / 4, 3},  // a quarter: 2 is not enough once the frame is padded
      {400, 11},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.limit);
    RecordingSurface surface;
    IndexLimits limits;
    limits.chooseShiftBelow = row.limit;
    const RunOutcome outcome = CompressRecorded(surface, dir.Path("in.iso"), dir.Path("out.cso"), 9, {2}, limits);
    EXPECT_EQ(outcome.end, RunEnd::Completed);
    EXPECT_EQ(surface.Logs().at(3), "index align     " + std::to_string(1 << row.shift));
    const Bytes cso = ReadAll(dir.Path("out.cso"));
    EXPECT_EQ(RestoreWithZlibAlone(cso, row.shift), source);
    if (row.shift == 0) ExpectCsoOf(cso, source, 9);
  }
}

TEST(CompressRun, NotesASourceWithoutAVolumeDescriptor) {
  TempDir dir;
  for (const char* id : {"CD001", "BEA01", "XXXXX"}) {
    Bytes disc = MixedImage(20, 29);
    std::copy(id, id + 5, disc.begin() + 16 * 2048 + 1);
    WriteAll(dir.Path("disc.iso"), disc);
    RecordingSurface surface;
    EXPECT_EQ(CompressRecorded(surface, dir.Path("disc.iso"), dir.Path("disc.cso"), 9).end, RunEnd::Completed);
    const bool noted = surface.Logs().at(5).rfind("Note: no ISO 9660", 0) == 0;
    EXPECT_EQ(noted, std::string(id) == "XXXXX") << id;
  }
}

TEST(CompressRun, RandomBlocksAreAllStoredAndCountInTheRatio) {
  TempDir dir;
  WriteAll(dir.Path("in.iso"), RandomBytes(1000 * kBlock, 9));
  RecordingSurface surface;
  CompressRecorded(surface, dir.Path("in.iso"), dir.Path("out.cso"), 9);
  const Bytes cso = ReadAll(dir.Path("out.cso"));
  ASSERT_EQ(cso.size(), 28u + 2052u * 1000u);
  for (std::size_t i = 0; i < 1000; ++i) ASSERT_TRUE(LE32(cso, 24 + 4 * i) & 0x80000000u) << i;
  const std::string box = surface.Boxes().at(0).text;
  EXPECT_NE(box.find("Total size: 2003 kB\nCompression ratio: 100%"), std::string::npos) << box;
}

// The figures of a run worked out by hand: 100 blocks of noise, stored
// (2048 bytes each), then 100 of zeros (17 bytes each, zlib's level 9),
// behind a header and index of 24 + 4 * 201 = 828 bytes.
TEST(CompressRun, TheFiguresAreThoseOfTheBytesWritten) {
  TempDir dir;
  Bytes source = RandomBytes(100 * kBlock, 30);
  source.resize(200 * kBlock, 0);
  WriteAll(dir.Path("in.iso"), source);
  RecordingSurface surface;
  CompressRecorded(surface, dir.Path("in.iso"), dir.Path("out.cso"), 9);
  ASSERT_EQ(ReadAll(dir.Path("out.cso")).size(), 828u + 100 * 2048 + 100 * 17);  // 207328
  const std::vector<std::string> logs = surface.Logs();
  const auto logged = [&](const std::string& line) { return std::find(logs.begin(), logs.end(), line) != logs.end(); };
  // Every second block reports: p % after block 2p, with the figures of
  // the 2p + 1 blocks written.
  EXPECT_TRUE(logged("compress   0% avarage rate 140%"));  // (828 + 2048) * 100 / 2048
  EXPECT_TRUE(logged("compress  50% avarage rate  99%"));  // (828 + 100 * 2048 + 17) * 100 / (101 * 2048)
  EXPECT_TRUE(logged("compress  75% avarage rate  66%"));  // (828 + 100 * 2048 + 51 * 17) * 100 / (151 * 2048)
  EXPECT_TRUE(std::regex_match(surface.Boxes().at(0).text,
                               std::regex("ISO file compression completed\\.\n\nTotal size: 202 kB\n"
                                          "Compression ratio: 50%\nExecution time: [0-9]+ seconds")))
      << surface.Boxes().at(0).text;
  const std::vector<std::int64_t> ratios = surface.Values(Kind::Ratio);
  EXPECT_NE(std::find(ratios.begin(), ratios.end(), 667), ratios.end());  // per mille, at 75 %
  EXPECT_EQ(ratios.back(), 506);  // 207328 * 1000 / 409600
}

// Reports come after AtBlock(i) and carry the figures of blocks 0..i-1.
TEST(CompressRun, ReportsProgressEveryHundredthOfTheBlocks) {
  TempDir dir;
  const struct { int blocks; int firstAt; int every; int lastValue; } rows[] = {
      {200, 1, 2, 99},   // step 2: blocks 1, 3, 5, ...
      {350, 2, 3, 115},  // step 3: blocks 2, 5, ..., 347, the last above the bar's range
      {150, 0, 1, 149},  // step 1: from block 0, where nothing has been read yet
      {40, 0, 1, 97},    // step 0: every block, progress out of the block count
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.blocks);
    const Bytes source = MixedImage(row.blocks, 11);
    WriteAll(dir.Path("in.iso"), source);
    RecordingSurface surface;
    CompressRecorded(surface, dir.Path("in.iso"), dir.Path("out.cso"), 6);
    const Bytes cso = ReadAll(dir.Path("out.cso"));

    int blocksSeen = 0;
    std::vector<int> reportBlocks;
    const std::vector<std::string> logs = surface.Logs();
    // The sample images are no discs: the note follows the statistics.
    EXPECT_EQ(logs.at(5), "Note: no ISO 9660 or UDF volume descriptor at sector 16; the bytes are converted as they are");
    std::size_t logIndex = 6;
    for (std::size_t r = 0; r < surface.reports.size(); ++r) {
      const Report& report = surface.reports[r];
      if (report.kind == Kind::Block) ++blocksSeen;
      // A report is progress, ratio and log line; the completion's ends in the box.
      if (report.kind != Kind::Progress || blocksSeen == 0) continue;
      if (r + 2 >= surface.reports.size() || surface.reports[r + 2].kind != Kind::Log) continue;
      const int i = blocksSeen - 1;
      reportBlocks.push_back(i);
      const std::uint64_t written = LE32(cso, 24 + 4 * i) & 0x7FFFFFFF;
      const std::int64_t ratio = i == 0 ? 0 : static_cast<std::int64_t>(written * 1000 / (i * kBlock));
      const std::int64_t rate = i == 0 ? 0 : static_cast<std::int64_t>(written * 100 / (i * kBlock));
      EXPECT_EQ(surface.reports[r + 1].value, ratio) << "block " << i;
      char line[64];
      std::snprintf(line, sizeof line, "compress %3lld%% avarage rate %3lld%%",
                    static_cast<long long>(report.value), static_cast<long long>(rate));
      EXPECT_EQ(logs.at(logIndex++), line);
    }
    ASSERT_FALSE(reportBlocks.empty());
    EXPECT_EQ(reportBlocks.front(), row.firstAt);
    for (std::size_t k = 1; k < reportBlocks.size(); ++k)
      ASSERT_EQ(reportBlocks[k] - reportBlocks[k - 1], row.every);
    EXPECT_EQ(logIndex, logs.size());  // no other log lines
    const auto progress = surface.Values(Kind::Progress);
    EXPECT_EQ(progress[progress.size() - 2], row.lastValue);
    EXPECT_EQ(progress.back(), 100);
  }
}

TEST(CompressRun, AStopLeavesTheIndexZeroAndTheBlocksWrittenSoFar) {
  TempDir dir;
  const Bytes source = MixedImage(30, 12);
  WriteAll(dir.Path("in.iso"), source);
  for (int stopAt : {0, 7, 29}) {  // 29: during the last block's pump
    SCOPED_TRACE(stopAt);
    RecordingSurface surface;
    surface.stopAtBlock = stopAt;
    CompressRecorded(surface, dir.Path("in.iso"), dir.Path("out.cso"), 9, {0, /*keepPartial=*/true});
    EXPECT_EQ(surface.blocksSeen, stopAt + 1);
    const auto boxes = surface.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "ISO file compression interrupted.");
    EXPECT_EQ(boxes[0].icon, BoxIcon::Warning);

    const Bytes cso = ReadAll(dir.Path("out.cso"));
    const std::size_t frame = 24 + 4 * 31;
    EXPECT_TRUE(std::all_of(cso.begin() + 24, cso.begin() + frame, [](auto b) { return b == 0; }));
    std::size_t blocksBytes = 0;  // the blocks 0..stopAt as the compressor makes them
    for (int i = 0; i <= stopAt; ++i)
      blocksBytes += std::min<std::size_t>(RawDeflate(source.data() + i * kBlock, kBlock, 9).size(), kBlock);
    EXPECT_EQ(cso.size(), frame + blocksBytes);
  }
}

TEST(CompressRun, RefusalsByTheFileSystemRaiseAndReleaseEverything) {
  TempDir dir;
  WriteAll(dir.Path("in.iso"), MixedImage(20, 13));
  const struct { std::string source, destination, error; } rows[] = {
      {dir.Path("missing.iso"), dir.Path("out1.cso"),
       "Cannot open file \"" + dir.Path("missing.iso") + "\": No such file or directory"},
      {dir.Path("in.iso"), dir.Path("nofolder/out.cso"),
       "Cannot create file \"" + dir.Path("nofolder/out.cso") + "\": No such file or directory"},
      {dir.Path("in.iso"), "/dev/full", "Cannot write file \"/dev/full\": No space left on device"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error);
    const int descriptors = OpenDescriptorCount();
    RecordingSurface surface;
    try {
      CompressRecorded(surface, row.source, row.destination, 9);
      ADD_FAILURE() << "no error raised";
    } catch (const FileError& error) {
      EXPECT_EQ(error.what(), row.error);
    }
    EXPECT_TRUE(surface.Boxes().empty());
    for (const std::string& line : surface.Logs()) EXPECT_EQ(line.find("error"), std::string::npos) << line;
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path("out1.cso")));  // a missing source creates nothing
}

TEST(CompressRun, SameFileAsSourceIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  const std::string path = dir.Path("disc.iso");
  const Bytes source = MixedImage(12, 14);
  WriteAll(path, source);
  std::filesystem::create_directory(dir.Path("sub"));
  std::filesystem::create_symlink(path, dir.Path("link.cso"));
  std::filesystem::create_hard_link(path, dir.Path("hard.cso"));
  for (const std::string& destination :
       {path, dir.Path("sub/../disc.iso"), dir.Path("link.cso"), dir.Path("hard.cso")}) {
    SCOPED_TRACE(destination);
    RecordingSurface surface;
    CompressRecorded(surface, path, destination, 9);
    EXPECT_EQ(surface.Logs(), std::vector<std::string>{"Source and destination are the same file"});
    EXPECT_TRUE(surface.Boxes().empty());
    EXPECT_EQ(ReadAll(path), source);
  }
}

TEST(CompressRun, NeverWritesAPositionTheIndexCannotHold) {
  TempDir dir;
  WriteAll(dir.Path("in.iso"), RandomBytes(10 * kBlock, 15));  // every block stored
  // Frame 68 bytes; block i ends at 68 + 2048 * (i + 1). A limit inside
  // block 4 stands for the index's reach without a file that size.
  IndexLimits limits;
  limits.entryLimit = 68 + 2048 * 5 - 100;
  RecordingSurface surface;
  CompressRecorded(surface, dir.Path("in.iso"), dir.Path("out.cso"), 9, {0, /*keepPartial=*/true}, limits);
  ASSERT_FALSE(surface.Logs().empty());
  EXPECT_EQ(surface.Logs().back(), " block 4 : position no longer fits the index at this alignment");
  EXPECT_TRUE(surface.Boxes().empty());
  const Bytes cso = ReadAll(dir.Path("out.cso"));
  EXPECT_EQ(cso.size(), 68u + 4 * 2048u);
  EXPECT_TRUE(std::all_of(cso.begin() + 24, cso.begin() + 68, [](auto b) { return b == 0; }));
  // A position exactly at the limit is refused too: 68 + 2048 * 4 must stay below it.
  RecordingSurface exact;
  limits.entryLimit = 68 + 2048 * 4;
  CompressRecorded(exact, dir.Path("in.iso"), dir.Path("out.cso"), 9, {}, limits);
  EXPECT_EQ(exact.Logs().back(), " block 3 : position no longer fits the index at this alignment");
}

TEST(CompressRun, ASourceThatShrinksEndsWithAReadError) {
  TempDir dir;
  // A source that shrinks during the run: the block past its new end is a read
  // error. (What was read ahead before is used as it was read; how far ahead
  // the run reads depends on its workers, so two are asked for.)
  const std::string shrinking = dir.Path("shrinking.iso");
  WriteAll(shrinking, MixedImage(3000, 16));
  RecordingSurface shrink;
  shrink.onBlock = [&](int block) {
    if (block == 5) std::filesystem::resize_file(shrinking, 2500 * kBlock + 100);
  };
  CompressRecorded(shrink, shrinking, dir.Path("shrinking.cso"), 1, {/*threads=*/2});
  EXPECT_EQ(shrink.Logs().back(), " block=2500 : read error");
  EXPECT_TRUE(shrink.Boxes().empty());
}

}  // namespace

namespace {

// Workers code blocks in any order; the file must not show it.
TEST(CompressRun, WritesTheSameFileWithAnyNumberOfWorkers) {
  TempDir dir;
  std::vector<Source> sources = SourceTable();
  sources.push_back({"mixed, many batches", MixedImage(700, 21, 37)});
  for (const Source& source : sources) {
    WriteAll(dir.Path("in.iso"), source.bytes);
    for (int level : {1, 9}) {
      SCOPED_TRACE(std::string(source.name) + " at level " + std::to_string(level));
      RecordingSurface one;
      CompressRecorded(one, dir.Path("in.iso"), dir.Path("one.cso"), level, {1});
      const Bytes expected = ReadAll(dir.Path("one.cso"));
      for (unsigned threads : {2u, 4u}) {
        RecordingSurface many;
        const RunOutcome outcome = CompressRecorded(many, dir.Path("in.iso"), dir.Path("many.cso"), level, {threads});
        EXPECT_EQ(outcome.end, RunEnd::Completed);
        EXPECT_EQ(outcome.bytesWritten, expected.size());
        ASSERT_EQ(ReadAll(dir.Path("many.cso")), expected) << threads << " threads";
        const auto manyLogs = many.Logs(), oneLogs = one.Logs();
        EXPECT_EQ(std::vector(manyLogs.begin() + 1, manyLogs.end()),
                  std::vector(oneLogs.begin() + 1, oneLogs.end()));
      }
    }
  }
}

TEST(CompressRun, AStopGivesTheSameFileWithAnyNumberOfWorkers) {
  TempDir dir;
  WriteAll(dir.Path("in.iso"), MixedImage(500, 22, 20));
  for (int stopAt : {0, 63, 64, 200}) {  // inside, at the end of and after the first batch
    SCOPED_TRACE(stopAt);
    Bytes expected;
    for (unsigned threads : {1u, 2u, 4u}) {
      RecordingSurface surface;
      surface.stopAtBlock = stopAt;
      const RunOutcome outcome =
          CompressRecorded(surface, dir.Path("in.iso"), dir.Path("out.cso"), 9, {threads, /*keepPartial=*/true});
      EXPECT_EQ(outcome.end, RunEnd::Interrupted);
      EXPECT_EQ(outcome.blocksDone, static_cast<std::uint64_t>(stopAt + 1));
      const Bytes written = ReadAll(dir.Path("out.cso"));
      if (threads == 1) expected = written;
      EXPECT_EQ(written, expected) << threads << " threads";
    }
  }
}

}  // namespace

namespace {

// A disc read straight from its drive has no file size; its device gives it.
TEST(CompressRun, ABlockDeviceCompressesToTheSameBytesAsItsImageFile) {
  TempDir dir;
  const Bytes image = MixedImage(600, 28, 9);
  WriteAll(dir.Path("disc.iso"), image);
  const std::string listing = dir.Path("loop");
  const std::string attach = "losetup -f --show -r '" + dir.Path("disc.iso") + "' > '" + listing + "' 2>/dev/null";
  if (geteuid() != 0 || std::system(attach.c_str()) != 0)
    GTEST_SKIP() << "no loop device can be made here (needs root and /dev/loop-control)";
  std::string device(reinterpret_cast<const char*>(ReadAll(listing).data()), ReadAll(listing).size());
  device.erase(device.find_last_not_of("\n") + 1);
  struct Detach {
    std::string device;
    ~Detach() { std::system(("losetup -d '" + device + "'").c_str()); }
  } detach{device};

  RecordingSurface fromFile, fromDevice;
  CompressRecorded(fromFile, dir.Path("disc.iso"), dir.Path("file.cso"), 9);
  const RunOutcome outcome = CompressRecorded(fromDevice, device, dir.Path("device.cso"), 9);
  EXPECT_EQ(outcome.end, RunEnd::Completed) << outcome.message;
  EXPECT_EQ(ReadAll(dir.Path("device.cso")), ReadAll(dir.Path("file.cso")));
}

}  // namespace
