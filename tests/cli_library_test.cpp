// tarvik-cli over whole libraries: batches, naming, info, verify, terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "cli/batch_plan.h"
#include "cli_runner.h"
#include "test_support.h"

namespace {

using namespace tarvik::test;
using tarvik::cli::Arguments;
using tarvik::cli::Command;
using tarvik::cli::Job;
using tarvik::cli::PlanJobs;

// Calls PlanJobs directly and never starts tarvik-cli. Each file holds a single byte, so a plan
// can rest on names, extensions and on what exists, not on what an image contains.
TEST(CliLibrary, NamesEachDestinationFromItsSource) {
  TempDir dir;
  const auto path = [&](const std::string& name) { return dir.Path(name); };
  // The folder x is not created, so x/any.name in the first row names nothing that exists. That is
  // what sets it apart from the row whose second path is an existing image.
  for (const char* folder : {"lib", "lib/psp", "lib/psp/deep", "out"}) std::filesystem::create_directories(path(folder));
  // The mix of names matters. B.ISO has its extension in capitals, notes.txt must appear in no
  // plan, and the .cso files must be passed over when a folder is compressed, just as the .iso
  // files are when it is decompressed.
  for (const char* file : {"lib/a.iso", "lib/B.ISO", "lib/c.cso", "lib/notes.txt", "lib/psp/d.iso", "lib/psp/deep/e.iso",
                           "lib/psp/deep/f.cso", "one.iso", "noext"})
    WriteAll(path(file), {1});
  const struct {
    const char* name;
    Command command;
    std::vector<std::string> paths;
    // Empty when the row gives no output folder; the results then go beside their sources.
    std::string outDir;
    bool recursive;
    // In the order expected from PlanJobs, since the loop below compares by position. In the
    // folder rows B.ISO comes before a.iso, as capitals sort first in byte order.
    std::vector<Job> jobs;
  } rows[] = {
      {"a source and a destination", Command::Compress, {path("one.iso"), path("x/any.name")}, "", false,
       {{path("one.iso"), path("x/any.name")}}},
      {"one source", Command::Compress, {path("one.iso")}, "", false, {{path("one.iso"), path("one.cso")}}},
      {"an existing image second is a source, not a destination", Command::Compress,
       {path("one.iso"), path("lib/a.iso")}, "", false,
       {{path("one.iso"), path("one.cso")}, {path("lib/a.iso"), path("lib/a.cso")}}},
      {"no extension", Command::Decompress, {path("noext")}, "", false, {{path("noext"), path("noext.iso")}}},
      {"two sources into -o", Command::Compress, {path("one.iso"), path("lib/a.iso")}, path("out"), false,
       {{path("one.iso"), path("out/one.cso")}, {path("lib/a.iso"), path("out/a.cso")}}},
      {"three sources beside them", Command::Decompress, {path("lib/c.cso"), path("one.iso"), path("noext")}, "", false,
       {{path("lib/c.cso"), path("lib/c.iso")}, {path("one.iso"), path("one.iso")},
        {path("noext"), path("noext.iso")}}},
      {"a folder", Command::Compress, {path("lib")}, "", false,
       {{path("lib/B.ISO"), path("lib/B.cso")}, {path("lib/a.iso"), path("lib/a.cso")}}},
      {"a folder, recursive, into -o", Command::Compress, {path("lib")}, path("out"), true,
       {{path("lib/B.ISO"), path("out/B.cso")},
        {path("lib/a.iso"), path("out/a.cso")},
        {path("lib/psp/d.iso"), path("out/psp/d.cso")},
        {path("lib/psp/deep/e.iso"), path("out/psp/deep/e.cso")}}},
      {"a folder of CSO files, recursive", Command::Decompress, {path("lib")}, "", true,
       {{path("lib/c.cso"), path("lib/c.iso")}, {path("lib/psp/deep/f.cso"), path("lib/psp/deep/f.iso")}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Arguments args;
    args.command = row.command;
    args.paths = row.paths;
    args.outDir = row.outDir;
    args.recursive = row.recursive;
    const std::vector<Job> jobs = PlanJobs(args);
    // Must be an ASSERT: with more jobs than expected, the loop below would index past the end of
    // row.jobs.
    ASSERT_EQ(jobs.size(), row.jobs.size());
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      EXPECT_EQ(jobs[k].source, row.jobs[k].source);
      EXPECT_EQ(jobs[k].destination, row.jobs[k].destination);
    }
  }
}

// A 300-block image compressed, and a copy damaged at blocks 150 and 200
// and cut short inside block 260.
struct Fixtures {
  // The uncompressed image, 300 blocks of 2048 bytes: 614400 bytes.
  Bytes image;
  Bytes good;
  Bytes damaged;
};

// Compresses the image once and hands everything back as bytes in memory, so that each test writes
// the files it needs under its own names. The run is checked with EXPECT because gtest's ASSERT
// macros cannot be used in a function that returns a value.
Fixtures MakeFixtures(const TempDir& dir) {
  Fixtures f;
  f.image = MixedImage(300, 41, 16);
  WriteAll(dir.Path("src.iso"), f.image);
  EXPECT_EQ(RunCli(dir, {"compress", "-6", dir.Path("src.iso"), dir.Path("src.cso")}).status, 0);
  f.good = ReadAll(dir.Path("src.cso"));
  f.damaged = f.good;
  // The index starts after the 24-byte header, 4 bytes a block: the entry of block 150 is at 24 +
  // 600 = 624. Its top bit marks a stored block and is masked off to leave the offset of the data.
  // The low three bits of 0x07 read as a final deflate block of type 3, which is reserved, so
  // inflate stops at once. This needs both blocks to be deflated, since a stored block would
  // accept any byte.
  for (int block : {150, 200}) f.damaged[LE32(f.damaged, 24 + 4 * block) & 0x7FFFFFFF] = 0x07;
  // Keeps five bytes of block 260's data. The index lies before the data and stays whole, so
  // blocks 260 to 299 are still listed but their bytes are gone.
  f.damaged.resize((LE32(f.damaged, 24 + 4 * 260) & 0x7FFFFFFF) + 5);
  // Leaves the folder empty, so a test finds only files that it wrote or that its own runs made.
  std::filesystem::remove(dir.Path("src.iso"));
  std::filesystem::remove(dir.Path("src.cso"));
  return f;
}

TEST(CliLibrary, ABatchConvertsWhatItCanAndSumsUp) {
  TempDir dir;
  const Fixtures f = MakeFixtures(dir);
  WriteAll(dir.Path("good.cso"), f.good);
  WriteAll(dir.Path("bad.cso"), f.damaged);
  // The missing file stands between the other two, so the run has to go on past a failure to reach
  // bad.cso.
  const Outcome o = RunCli(dir, {"decompress", dir.Path("good.cso"), dir.Path("missing.cso"), dir.Path("bad.cso")});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(ReadAll(dir.Path("good.iso")), f.image);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("bad.iso")));
  EXPECT_TRUE(std::regex_search(o.out, std::regex("^good\\.cso \u2192 good\\.iso  [0-9]+ %  .* s\n")));
  EXPECT_TRUE(std::regex_search(
      o.out, std::regex("\n1 converted, 2 failed, 0 skipped; [0-9]+ kB in, [0-9]+ kB out \\(34 %\\), [0-9]+ s\n$")))
      << o.out;
  // One line for each failure, in the order of the arguments. Only the first damaged block, 150,
  // is named: the conversion stops there and does not reach 200.
  EXPECT_EQ(o.err, "tarvik-cli: " + dir.Path("missing.cso") + ": cannot open: no such file or directory\n" +
                       "tarvik-cli: " + dir.Path("bad.cso") +
                       ": damaged at block 150 (invalid block type); nothing was written (--keep-partial keeps the "
                       "blocks before it)\n");

  // Again: the converted one is skipped now, unless forced.
  const Outcome again = RunCli(dir, {"decompress", "-q", dir.Path("good.cso"), dir.Path("bad.cso")});
  // Either file would be enough for this status: good.cso is skipped because good.iso exists, and
  // bad.cso fails again.
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");  // quiet: failures only, on stderr
  // The same source three times: with -f each turn overwrites the good.iso before it and counts as
  // converted.
  const Outcome forced = RunCli(dir, {"decompress", "-f", dir.Path("good.cso"), dir.Path("good.cso"), dir.Path("good.cso")});
  EXPECT_NE(forced.out.find("3 converted, 0 failed, 0 skipped"), std::string::npos) << forced.out;
  // Skipped files were not converted: exit 1, unless asked for.
  const Outcome skipped = RunCli(dir, {"decompress", dir.Path("good.cso"), dir.Path("good.cso"), dir.Path("good.cso")});
  EXPECT_EQ(skipped.status, 1);
  EXPECT_NE(skipped.out.find("0 converted, 0 failed, 3 skipped"), std::string::npos) << skipped.out;
}

TEST(CliLibrary, InfoAndVerifyTellWhatAFileHolds) {
  TempDir dir;
  const Fixtures f = MakeFixtures(dir);
  WriteAll(dir.Path("good.cso"), f.good);
  WriteAll(dir.Path("bad.cso"), f.damaged);
  WriteAll(dir.Path("not.cso"), Bytes(100, 'x'));

  const Outcome info = RunCli(dir, {"info", "--json", dir.Path("good.cso"), dir.Path("bad.cso")});
  EXPECT_EQ(info.status, 1);  // the cut file's index runs past its end
  std::size_t stored = 0;
  // Counts the stored blocks from the top bits of the index itself, so the figures expected of
  // info do not come from the program under test.
  for (int i = 0; i < 300; ++i) stored += (LE32(f.good, 24 + 4 * i) & 0x80000000u) ? 1 : 0;
  const std::string goodJson = "{\"file\": \"" + dir.Path("good.cso") +
                               "\", \"format\": \"cso1\", \"version\": 1, \"header_size\": 0, \"total_bytes\": 614400, "
                               "\"block_size\": 2048, \"index_align\": 0, \"blocks\": 300, \"stored_blocks\": " +
                               std::to_string(stored) + ", \"deflated_blocks\": " + std::to_string(300 - stored) +
                               ", \"lz4_blocks\": 0, \"cso_bytes\": " + std::to_string(f.good.size());
  // rfind with position 0 can match only at the very start, so this checks that the output begins
  // with goodJson.
  EXPECT_EQ(info.out.rfind(goodJson, 0), 0u) << info.out;
  EXPECT_NE(info.out.find("\"index_ok\": true}\n"), std::string::npos);
  EXPECT_NE(info.out.find("\"index_ok\": false, \"index_problem\": \"the data ends past the end of the file"),
            std::string::npos) << info.out;
  const Outcome text = RunCli(dir, {"info", dir.Path("good.cso")});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("  blocks         300: " + std::to_string(stored) + " stored"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  index          consistent\n"), std::string::npos);
  EXPECT_EQ(RunCli(dir, {"info", dir.Path("not.cso")}).status, 1);

  const Outcome sound = RunCli(dir, {"verify", dir.Path("good.cso")});
  EXPECT_EQ(sound.status, 0);
  EXPECT_EQ(sound.out, dir.Path("good.cso") + ": sound, 300 blocks: every block decodes; a CSO holds no checksum of "
                       "the image: use --hash or --dat to check its bytes\n");
  // Runs on two threads, yet the lines below are expected in block order.
  const Outcome damaged = RunCli(dir, {"verify", "--threads", "2", dir.Path("bad.cso")});
  EXPECT_EQ(damaged.status, 1);
  std::vector<std::string> lines;
  std::istringstream out(damaged.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  // Neighbouring blocks with the same damage make one line, which names the file.
  const std::string bad = dir.Path("bad.cso");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       bad + ": block 150: inflate : invalid block type [-3]",
                       bad + ": block 200: inflate : invalid block type [-3]",
                       bad + ": blocks 260-299: cut short, the file ends at byte " + std::to_string(f.damaged.size()),
                   }));
  // Blocks 150 and 200, and the 40 from 260 to 299, make 42.
  EXPECT_EQ(damaged.err, "tarvik-cli: " + bad + ": 42 of 300 blocks damaged\n");
  // -v lists every block.
  const Outcome everyBlock = RunCli(dir, {"verify", "-v", bad});
  // Counting newlines shows that the run of 40 is no longer folded: one line for each of the 42
  // damaged blocks.
  EXPECT_EQ(std::count(everyBlock.out.begin(), everyBlock.out.end(), '\n'), 42) << everyBlock.out;
  // The file ends inside block 260, so block 261 is the first with none of its bytes left.
  EXPECT_NE(everyBlock.out.find(bad + ": block 261: cut short: 0 of its "), std::string::npos) << everyBlock.out;
  EXPECT_EQ(RunCli(dir, {"verify", dir.Path("not.cso")}).status, 1);
}

TEST(CliLibrary, OnATerminalTheProgressLineBecomesTheResultLine) {
  TempDir dir;
  WriteAll(dir.Path("one.iso"), MixedImage(3000, 42));
  WriteAll(dir.Path("two.iso"), MixedImage(2000, 43));
  int status = 0;
  // The names can be relative because RunOnTerminal changes into the folder first. The screen
  // holds stdout and stderr together, in the order they were written.
  const std::string screen = RunOnTerminal(dir, {"compress", "-1", "one.iso", "two.iso"}, status);
  EXPECT_EQ(status, 0);
  // Progress lines redraw over themselves; each file's last one is wiped by
  // its result line, which stays.
  EXPECT_TRUE(std::regex_search(screen, std::regex("\r\x1b\\[Kone\\.iso +[0-9]+ %  .* left  file 1 of 2")))
      << screen;
  // The carriage return and the erase-to-end-of-line sequence must come straight after the
  // progress text, so the result line takes its place on the same row.
  EXPECT_TRUE(std::regex_search(screen, std::regex("file 1 of 2\r\x1b\\[Kone\\.iso \u2192 one\\.cso  [0-9]+ %")))
      << screen;
  EXPECT_TRUE(std::regex_search(screen, std::regex("two\\.iso \u2192 two\\.cso  [0-9]+ %  [0-9.]+ MB \u2192 ")));
  EXPECT_NE(screen.find("2 converted, 0 failed, 0 skipped"), std::string::npos);
  EXPECT_EQ(screen.find("avarage rate"), std::string::npos);  // the log is for -v

  // one.cso is left from the first run, so -f is needed for it to be converted again. No level is
  // given here, and the log is expected to show 9.
  const std::string verbose = RunOnTerminal(dir, {"compress", "-v", "-f", "one.iso"}, status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(verbose.find("compress level  9"), std::string::npos);
  EXPECT_NE(verbose.find("ISO file compression completed."), std::string::npos);
  const std::string quiet = RunOnTerminal(dir, {"compress", "-q", "-f", "one.iso"}, status);
  EXPECT_EQ(status, 0);
  // Covers stderr and the progress line too, as both would reach this screen.
  EXPECT_EQ(quiet, "");
}

}  // namespace
