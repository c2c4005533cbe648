/*
 * Runs the command-line program as a separate process and judges it from outside, by its exit
 * status, its text on stdout and stderr, and the files it leaves. A typical test fills a TempDir,
 * lists rows of arguments with the results expected, and hands each row to RunCli, whose Outcome
 * carries status, out and err. Rows of one test usually share that folder and run in order, so a
 * file made by one row can be the source or the obstacle of a later one, and reordering them
 * changes what is tested. Status 0 means done, 1 a failure or something left undone, 2 a command
 * line that was refused, and 130 an interrupt. The tests for signals, closed descriptors and shell
 * completion start their processes by other means than RunCli.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "cd_fixtures.h"
#include "cli_runner.h"
#include "test_support.h"

namespace {

using namespace tarvik::test;

TEST(Cli, CompressesWithTheBoxOnStdoutAndTheLogOnStderr) {
  // One folder serves all four runs: the first finds no destination and creates it, so the three
  // after it need -f or --force to write the same name again.
  TempDir dir;
  WriteAll(dir.Path("disc.iso"), MixedImage(9, 1));
  const std::string in = dir.Path("disc.iso"), out = dir.Path("disc.cso");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"compress", "-v", in, out}, {"compress", "-v", "-f", "--level", "3", in, out},
        {"compress", "-f", "-v", "-3", in, out}, {"compress", "--force", "--level=3", "-v", in, out}}) {
    const Outcome o = RunCli(dir, args);
    EXPECT_EQ(o.status, 0) << o.err;
    // rfind with position 0 can match at the start only, so this is a prefix test. The sizes and
    // times that follow vary and are left out of it.
    EXPECT_EQ(o.out.rfind("ISO file compression completed.\n\nTotal size: ", 0), 0u) << o.out;
    EXPECT_EQ(o.out.find('\r'), std::string::npos);
    // The row that names no level is the one with four arguments, and it must log the default, 9.
    // The others have six or seven arguments and spell level 3 in three ways.
    const std::string level = args.size() == 4 ? "9" : "3";
    EXPECT_NE(o.err.find("Compress " + in + " to " + out + "\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("compress level  " + level + "\n"), std::string::npos) << o.err;
    EXPECT_EQ(Slurp(out).substr(0, 4), "CISO");
  }
}

TEST(Cli, ExitStatusTellsHowTheRunEnded) {
  TempDir dir;
  // 5000 bytes span three 2048-byte blocks, the last one partly filled. Progress at the last
  // block, index 2, is 2 * 100 / 3 = 66, which is the "compress  66%" expected below.
  WriteAll(dir.Path("odd.iso"), Bytes(5000, 1));
  // The odd.cso rows depend on their order: the first creates it, the next replaces it with -f,
  // and --skip-existing then finds it there. An empty errHas matches any text, so such a row
  // checks the status alone. Rows with status 2 name files such as "a" and "b" that need not
  // exist, since the arguments are refused before a file matters.
  const struct { std::vector<std::string> args; int status; std::string errHas; } rows[] = {
      {{"compress", dir.Path("missing.iso"), dir.Path("x.cso")}, 1,
       "tarvik-cli: " + dir.Path("missing.iso") + ": cannot open: no such file or directory\n"},
      {{"compress", "-v", dir.Path("odd.iso"), dir.Path("odd.iso")}, 1,
       "Source and destination are the same file\n"},
      {{"compress", "-v", dir.Path("odd.iso"), dir.Path("odd.cso")}, 0, "compress  66%"},
      {{"compress", "-f", dir.Path("odd.iso"), dir.Path("odd.cso")}, 0, ""},
      // Nothing to do is no failure, for one file as for a batch.
      {{"compress", "--skip-existing", dir.Path("odd.iso"), dir.Path("odd.cso")}, 0,
       dir.Path("odd.cso") + " already exists; skipped"},
      {{"compress", "--fast", "a", "b"}, 2, "tarvik-cli: unknown option '--fast'"},
      {{"compress"}, 2, "tarvik-cli: missing path"},
      {{"compress", "--level", "0", "a", "b"}, 2, "level must be a number from 1 to 9"},
      {{"compress", "--level", "10", "a", "b"}, 2, "level must be a number from 1 to 9"},
      {{"compress", "--threads", "1025", "a", "b"}, 2, "threads must be a number from 0 (every core) to 1024"},
      {{"decompress", "--threads=x", "a", "b"}, 2, "threads must be a number from 0 (every core) to 1024"},
      {{"-T", "2", "--fast", "a"}, 2, "unknown option '--fast'"},
      {{"compress", "-"}, 2, "standard input cannot be a source: an image's size must be known"},
      {{"-", "-o", "x.cso"}, 2, "standard input cannot be a source"},
      {{"compress", "-c", "--rm", "a"}, 2, "--rm needs a destination file"},
      {{"compress", "-v", "--threads", "3", dir.Path("odd.iso"), dir.Path("odd3.cso")}, 0, "compress level  9"},
      {{"compress", "--verify", "-v", dir.Path("odd.iso"), dir.Path("odd-checked.cso")}, 0, "compress level  9"},
      {{"verify", "--missing", "fix.dat", "a"}, 2, "--missing goes with --dat LIST: the games are the list's"},
      {{"verify", "--dat", "l.dat", "-n", "a"}, 2, "-n shows what --rename would do: it goes with --rename"},
      {{"shrink", "a", "b"}, 2, "unknown command 'shrink'"},
      {{}, 2, "missing command"},
  };
  for (const auto& row : rows) {
    const Outcome o = RunCli(dir, row.args);
    EXPECT_EQ(o.status, row.status) << o.err;
    EXPECT_NE(o.err.find(row.errHas), std::string::npos) << o.err;
    // A refused command line is answered by exactly one line. Printing the whole usage text, or a
    // second message after the first, would fail here.
    if (row.status == 2) {
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
  }
  // Help and version were asked for, so they count as success and their text is expected on
  // stdout, not on stderr.
  const Outcome help = RunCli(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: tarvik-cli compress"), std::string::npos);
  const Outcome version = RunCli(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tarvik-cli ", 0), 0u);
}

// gzip's, xz's and zstd's habits: -z and -d in place of the command word,
// -k accepted, -T N and -T0 for the threads; a batch that skipped existing
// destinations exits 1 unless -f or --skip-existing says otherwise.
TEST(Cli, TakesTheFlagsOfGzipAndZstd) {
  TempDir dir;
  WriteAll(dir.Path("a.iso"), MixedImage(20, 60));
  WriteAll(dir.Path("b.iso"), MixedImage(20, 61));
  // The first row makes a.cso from a.iso, and the -d rows read it back; the first of those needs
  // no -f because back.iso is new, while the later one does. By the time of the batch rows both
  // a.cso and b.cso exist, which is why the plain batch skips two files and exits 1.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* made;  // a file the run leaves, or nothing
    const char* outHas;
  } rows[] = {
      {"-z for compress", {"-z", "-T0", dir.Path("a.iso")}, 0, "a.cso", "a.iso \u2192 a.cso"},
      {"-d and -k combined", {"-dk", dir.Path("a.cso"), dir.Path("back.iso")}, 0, "back.iso", "a.cso \u2192 back.iso"},
      {"-d after options", {"-q", "-T", "2", "-d", "-f", dir.Path("a.cso"), dir.Path("back.iso")}, 0, "back.iso", ""},
      {"options before the command word", {"-T", "2", "verify", "--hash", dir.Path("a.cso")}, 0, nullptr, "  SHA-1  "},
      {"the command word and its letter", {"compress", "-z", "-k", dir.Path("b.iso")}, 0, "b.cso", "b.iso \u2192 b.cso"},
      {"a batch that skips", {"compress", dir.Path("a.iso"), dir.Path("b.iso")}, 1, nullptr,
       "0 converted, 0 failed, 2 skipped; 0 B in, 0 B out (0 %), 0 s\n"
       "2 skipped because their destinations exist: -f replaces them; --skip-existing exits 0\n"},
      {"a batch that skips on request", {"compress", "--skip-existing", dir.Path("a.iso"), dir.Path("b.iso")}, 0,
       nullptr, "0 converted, 0 failed, 2 skipped"},
      {"a batch that replaces", {"compress", "-f", dir.Path("a.iso"), dir.Path("b.iso")}, 0, nullptr,
       "2 converted, 0 failed, 0 skipped"},
      // No command word: each file as its content asks, whatever its name
      // (the ZSO in the folder is a CSO).
      {"a compressed image by its content", {dir.Path("packed.bin")}, 0, "packed.iso",
       "packed.bin → packed.iso"},
      {"an image and a compressed one", {"-f", "--format", "zso", dir.Path("b.iso"), dir.Path("packed.bin")}, 0,
       "b.zso", "2 converted, 0 failed, 0 skipped"},
      {"a folder of both", {"-f", dir.Path("mixed")}, 0, "mixed/c.iso", "2 converted, 0 failed, 0 skipped"},
  };
  // The folder is filled in two steps: c.iso now, and d.zso inside the loop, because it is a copy
  // of a.cso and that file exists only once the first row has run.
  std::filesystem::create_directory(dir.Path("mixed"));
  WriteAll(dir.Path("mixed/c.iso"), MixedImage(4, 62));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The row is found by its name, so renaming it in the table without changing this string would
    // leave packed.bin and mixed/d.zso unmade, and the last three rows would lose their sources.
    if (std::string(row.name) == "a compressed image by its content") {
      std::filesystem::copy_file(dir.Path("a.cso"), dir.Path("packed.bin"));
      std::filesystem::copy_file(dir.Path("a.cso"), dir.Path("mixed/d.zso"));
    }
    const Outcome o = RunCli(dir, row.args);
    EXPECT_EQ(o.status, row.status) << o.err;
    // A null made means that the row has no file to look for, as with verify or a batch that
    // skips. Existence is all that is checked here; contents are compared after the loop.
    if (row.made) {
      EXPECT_TRUE(std::filesystem::exists(dir.Path(row.made)));
    }
    EXPECT_NE(o.out.find(row.outHas), std::string::npos) << o.out;
  }
  // These three images were restored from the bytes of a.cso along different paths: by -d, by
  // content from a name ending in .bin, and from a folder under a name that claims another format.
  // All must equal a.iso.
  EXPECT_EQ(ReadAll(dir.Path("back.iso")), ReadAll(dir.Path("a.iso")));
  EXPECT_EQ(ReadAll(dir.Path("packed.iso")), ReadAll(dir.Path("a.iso")));
  EXPECT_EQ(ReadAll(dir.Path("mixed/d.iso")), ReadAll(dir.Path("a.iso")));
  // Without --format the folder's image became a CSO, while b.zso shows that --format zso governs
  // the image in a mixed batch even though the other file is decompressed.
  EXPECT_EQ(Slurp(dir.Path("mixed/c.cso")).substr(0, 4), "CISO");
  EXPECT_EQ(Slurp(dir.Path("b.zso")).substr(0, 4), "ZISO");
}

// --rm: a source goes only once its destination is complete and reads back
// as the very image; after a failure, or when its bytes would not come back
// exactly, it stays and the exit says so.
TEST(Cli, RemovesASourceOnlyOnceItsDestinationGivesItBack) {
  TempDir dir;
  const std::vector<std::uint8_t> image = MixedImage(24, 63);
  // The first three rows form a chain in which each run consumes what the one before produced:
  // a.iso becomes a.cso, then back.iso, then back.chd. The later rows must leave their sources in
  // place, and b.iso serves several of them.
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* source;
    int status;
    bool sourceGone;
    const char* errHas;
  } rows[] = {
      {"compress", {"--rm", dir.Path("a.iso")}, "a.iso", 0, true, ""},
      {"decompress", {"-d", "--rm", dir.Path("a.cso"), "-o", dir.Path("back.iso")}, "a.cso", 0, true, ""},
      {"to CHD, by content", {"--rm", "-1", "--format", "chd", dir.Path("back.iso")}, "back.iso", 0, true, ""},
      {"a destination that cannot be made", {"--rm", dir.Path("b.iso"), "-o", dir.Path("no/such/b.cso")}, "b.iso", 1,
       false, "cannot"},
      {"a destination not replaced", {"--rm", dir.Path("b.iso"), "-o", dir.Path("taken.cso")}, "b.iso", 1, false,
       "already exists"},
      {"a damaged source", {"--rm", "-d", dir.Path("bad.cso")}, "bad.cso", 1, false, "bad.cso"},
      {"a padded source", {"--rm", dir.Path("odd.iso")}, "odd.iso", 1, false,
       "odd.iso: kept: 1144 zero bytes filled its last block"},
      {"a link to an image", {"--rm", dir.Path("link.iso")}, "link.iso", 1, false, "kept: --rm removes files only"},
  };
  WriteAll(dir.Path("a.iso"), image);
  WriteAll(dir.Path("b.iso"), image);
  WriteAll(dir.Path("taken.cso"), Bytes(10, 1));
  // 5000 bytes need three blocks, or 6144 bytes, so 6144 - 5000 = 1144 zeros are added.
  // Decompressing would return those zeros too, not the exact source, hence the file is kept.
  WriteAll(dir.Path("odd.iso"), Bytes(5000, 2));
  std::filesystem::create_symlink(dir.Path("b.iso"), dir.Path("link.iso"));
  // This run has no --rm, so b.iso is still there for the rows that need it.
  ASSERT_EQ(RunCli(dir, {"compress", dir.Path("b.iso"), dir.Path("bad.cso")}).status, 0);
  std::vector<std::uint8_t> bad = ReadAll(dir.Path("bad.cso"));
  // XOR with a nonzero value changes each of the 64 bytes, so damage is certain whatever they
  // held, and the file keeps its length.
  for (std::size_t k = bad.size() / 2; k < bad.size() / 2 + 64; ++k) bad[k] ^= 0x5A;
  WriteAll(dir.Path("bad.cso"), bad);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome o = RunCli(dir, row.args);
    EXPECT_EQ(o.status, row.status) << o.err;
    // exists follows symbolic links, so for link.iso this fails if either the link or the b.iso it
    // points to has been removed.
    EXPECT_EQ(!std::filesystem::exists(dir.Path(row.source)), row.sourceGone);
    EXPECT_NE(o.err.find(row.errHas), std::string::npos) << o.err;
  }
  // The end of the chain: after three conversions, each of which deleted its source, back.chd is
  // the one copy left of what was a.iso, and it must still give the first image back.
  const Outcome restored = RunCli(dir, {"-d", dir.Path("back.chd"), "-o", dir.Path("final.iso")});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(ReadAll(dir.Path("final.iso")), image);
}

TEST(Cli, DecompressesWithTheSameConventions) {
  TempDir dir;
  Bytes image = MixedImage(30, 3);
  // The literal is split because a hex escape takes in every hex digit that follows: "\x01CD001"
  // would be read as one escape, as C, D, 0 and 1 are all hex digits. The descriptor lies at
  // sector 16 and lets the program recognise disc.iso as an ISO image, which the row that
  // decompresses it relies on.
  std::copy_n("\x01" "CD001", 6, image.begin() + 16 * 2048);  // an ISO 9660 volume descriptor
  WriteAll(dir.Path("disc.iso"), image);
  ASSERT_EQ(RunCli(dir, {"compress", "-6", dir.Path("disc.iso"), dir.Path("disc.cso")}).status, 0);
  WriteAll(dir.Path("bad.cso"), Bytes(100, 'x'));
  // The field out is a prefix and errHas a fragment. An empty out compares equal to anything, so
  // the failing rows say nothing about stdout. The last row shows that a level digit, accepted by
  // compress, is an unknown option to decompress.
  const struct { std::vector<std::string> args; int status; std::string out, errHas; } rows[] = {
      {{"decompress", "-v", dir.Path("disc.cso"), dir.Path("back.iso")}, 0,
       "CISO file decompression completed.\n\nExecution time: ", "Total blocks    30  blocks\n"},
      {{"decompress", "-v", dir.Path("bad.cso"), dir.Path("bad.iso")}, 1, "",
       "The source is not a CSO, ZSO or CHD image or a CUE/BIN set, nor a disc image.\ntarvik-cli: " + dir.Path("bad.cso") +
           ": is not a disc image: neither a CSO, a ZSO, a CHD, a CUE sheet nor an ISO image\n"},
      {{"decompress", dir.Path("disc.iso")}, 1, "",
       "tarvik-cli: " + dir.Path("disc.iso") + ": is an ISO image; to make a CSO, ZSO or CHD, use compress\n"},
      {{"decompress", "-v", dir.Path("disc.cso"), dir.Path("disc.cso")}, 1, "",
       "Source and destination are the same file.\n"},
      {{"decompress", dir.Path("none.cso"), dir.Path("x.iso")}, 1, "",
       "tarvik-cli: " + dir.Path("none.cso") + ": cannot open: no such file or directory\n"},
      {{"decompress", "-5", "a", "b"}, 2, "", "unknown option '-5'"},
  };
  for (const auto& row : rows) {
    const Outcome o = RunCli(dir, row.args);
    EXPECT_EQ(o.status, row.status) << o.err;
    EXPECT_EQ(o.out.substr(0, row.out.size()), row.out);
    EXPECT_NE(o.err.find(row.errHas), std::string::npos) << o.err;
  }
  // back.iso comes from the first row; comparing it after the loop also shows that the failing
  // runs after it left it alone.
  EXPECT_EQ(ReadAll(dir.Path("back.iso")), image);
}

// Without a command word, two names: a second that does not exist yet and
// is named as an image is the destination, written in the format its name
// asks for and nothing else; one that exists is a second source.
TEST(Cli, TwoNamesAreSourceAndDestinationWhenTheSecondIsNew) {
  TempDir dir;
  const Bytes image = MixedImage(20, 31);
  WriteAll(dir.Path("x.iso"), image);
  WriteTestDisc(dir.Root().string());
  // x.cso is made up front, with -o naming the destination outright, because three of the rows use
  // it as their source.
  ASSERT_EQ(RunCli(dir, {"-q", dir.Path("x.iso"), "-o", dir.Path("x.cso")}).status, 0);
  const struct {
    const char* first;
    const char* second;
    const char* magic;  // of what the second holds; null: the image itself
  } rows[] = {
      {"x.iso", "y.chd", "MComprHD"}, {"x.cso", "x.zso", "ZISO"},         {"x.cso", "y.iso", nullptr},
      {"x.iso", "y.cso", "CISO"},     {"Test Disc.cue", "y.chd", "MComprHD"}, {"x.cso", "z.chd", "MComprHD"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.first) + " " + row.second);
    // The names are recorded afresh before each run, so that the comparison below sees just what
    // this run added.
    std::set<std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Root())) before.insert(entry.path().filename());
    const Outcome o = RunCli(dir, {"-q", dir.Path(row.first), dir.Path(row.second)});
    ASSERT_EQ(o.status, 0) << o.err;
    const Bytes written = ReadAll(dir.Path(row.second));
    // The magic is compared over its own length, four bytes for CISO and ZISO and eight for
    // MComprHD. A null magic asks for the whole image back, byte for byte.
    if (row.magic) EXPECT_EQ(std::string(written.begin(), written.begin() + std::strlen(row.magic)), row.magic);
    else EXPECT_TRUE(written == image);
    // Nothing else was written beside it.
    std::set<std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Root())) after.insert(entry.path().filename());
    // Adding the one expected name makes the set equality say two things: the destination was
    // created, and no other file appeared or vanished.
    before.insert(row.second);
    EXPECT_EQ(after, before);
    // The destination has to go before the next row: y.chd is used twice, and a second name that
    // exists would be taken as another source.
    std::filesystem::remove(dir.Path(row.second));
  }
  // An existing second name is a second source; one named as no image is one that cannot be opened.
  WriteAll(dir.Path("z.iso"), MixedImage(20, 32));
  // With x.cso still there, x.iso would be skipped for its existing destination and the batch
  // would exit 1 instead of 0.
  std::filesystem::remove(dir.Path("x.cso"));
  const Outcome both = RunCli(dir, {"-q", dir.Path("x.iso"), dir.Path("z.iso")});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_TRUE(std::filesystem::exists(dir.Path("x.cso")) && std::filesystem::exists(dir.Path("z.cso")));
  // x.cso exists again after the run above, so -f keeps it from being a reason to fail. The status
  // 1 then comes from notes.txt, which is treated as a source that is missing, not as a name to
  // write to.
  const Outcome none = RunCli(dir, {"-q", "-f", dir.Path("x.iso"), dir.Path("notes.txt")});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find(dir.Path("notes.txt") + ": cannot open"), std::string::npos) << none.err;
}

TEST(Cli, CtrlCStopsAfterTheCurrentBlock) {
  TempDir dir;
  // 8 << 20 bytes are 4096 blocks, enough for the source to be read in more than four stretches,
  // so the signal at the fourth arrives with work still to do.
  WriteAll(dir.Path("big.iso"), RandomBytes(8 << 20, 2));
  const std::string out = dir.Path("big.cso");
  // Ctrl-C as the run reads its source's fourth stretch: in its middle.
  bool traced = false;
  const Outcome o = RunCliSignalledAt(dir, {"compress", "-v", dir.Path("big.iso"), out}, dir.Path("big.iso"), 4, "SIGINT", traced);
  // The signal is timed through strace. Where tracing is not possible the run says nothing about
  // interruption, so the test is skipped before any result is judged.
  if (!traced) GTEST_SKIP() << "strace cannot trace here";
  // 130 is the shell's convention for a process ended by a signal, 128 plus the number of SIGINT,
  // 2.
  EXPECT_EQ(o.status, 130) << o.err;
  EXPECT_NE(o.err.find("ISO file compression interrupted.\n"), std::string::npos) << o.err;
  EXPECT_TRUE(o.out.empty());
  // Nothing half-written is left: not under its name, not aside.
  EXPECT_FALSE(std::filesystem::exists(out));
  // The whole folder is listed, not just the destination's name, so a temporary file under any
  // other name would show up too.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Root()))
    EXPECT_TRUE(entry.path().filename() == "big.iso" || entry.path().filename() == "stdout" ||
                entry.path().filename() == "stderr")
        << entry.path();
}

}  // namespace

namespace {

// The files in `dir` besides the test's own stdout and stderr.
std::set<std::string> FilesIn(const TempDir& dir) {
  // The listing does not descend: a subfolder counts as one name and its contents are not looked
  // at.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Root()))
    if (entry.path().filename() != "stdout" && entry.path().filename() != "stderr")
      names.insert(entry.path().filename().string());
  return names;
}

// A 300-block image whose CSO is damaged at block 150.
Bytes DamagedAt150(TempDir& dir, Bytes& image) {
  // image is filled for the caller, who compares restored blocks with it; what it held before is
  // lost.
  image = MixedImage(300, 31, 16);
  WriteAll(dir.Path("src.iso"), image);
  RunCli(dir, {"compress", "-6", dir.Path("src.iso"), dir.Path("good.cso")});
  Bytes cso = ReadAll(dir.Path("good.cso"));
  // The index starts at byte 24 with four bytes per block, so the entry for block 150 is at 24 +
  // 600 = 624. Masking the top bit drops the flag for a stored block and leaves the position,
  // which is a plain byte offset as long as the index is unshifted. In 0x07 the lowest bit marks
  // the final block and the next two give type 3, which deflate does not define.
  cso[LE32(cso, 24 + 4 * 150) & 0x7FFFFFFF] = 0x07;  // final block of the invalid type 3
  // Both working files are removed, so the damaged bytes are all that is left of this step; the
  // caller writes them under a name of its choice.
  std::filesystem::remove(dir.Path("good.cso"));
  std::filesystem::remove(dir.Path("src.iso"));
  return cso;
}

// A run that fails leaves nothing behind and an existing destination as it was.
TEST(Cli, AFailedRunLeavesNoFileAndKeepsAnExistingDestination) {
  TempDir dir;
  Bytes image;
  // Built once, before the loop, because each round empties the folder and writes these bytes
  // anew.
  const Bytes damaged = DamagedAt150(dir, image);
  const struct { const char* name; std::string command; std::string source; std::string errHas; } rows[] = {
      {"missing source", "compress", "missing.iso", ": cannot open: no such file or directory"},
      {"empty source", "compress", "empty.iso", ": is smaller than one 2048-byte block: it is no disc image"},
      {"damaged CSO", "decompress", "bad.cso",
       ": damaged at block 150 (invalid block type); nothing was written (--keep-partial keeps the blocks before it)"},
      {"not a CSO", "decompress", "empty.iso", ": is empty or too short to be a CSO, ZSO or CHD image or a CUE sheet"},
      {"a damaged CSO to compress again", "compress", "bad.cso",
       ": damaged at block 150 (invalid block type); nothing was written (--keep-partial keeps the blocks before it)"},
  };
  for (const auto& row : rows) {
    // Each failure is tried twice: on a new name nothing may appear, and on an existing file the
    // old bytes must survive.
    for (bool existing : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (existing ? ", onto an existing file" : ", onto a new name"));
      for (const auto& entry : std::filesystem::directory_iterator(dir.Root())) std::filesystem::remove_all(entry);
      WriteAll(dir.Path("bad.cso"), damaged);
      WriteAll(dir.Path("empty.iso"), {});
      std::filesystem::create_directory(dir.Path("folder"));
      if (existing) WriteAll(dir.Path("keep.out"), {1, 2, 3});
      const std::set<std::string> before = FilesIn(dir);
      // --force is given so that an existing keep.out is no reason to refuse. The run gets as far
      // as the source, and the failure is the one the row is about.
      const Outcome o = RunCli(dir, {row.command, "--force", dir.Path(row.source), dir.Path("keep.out")});
      EXPECT_EQ(o.status, 1);
      // One line, naming the file.
      EXPECT_EQ(o.err, "tarvik-cli: " + dir.Path(row.source) + row.errHas + "\n");
      // Taken before and after the run, the names must match exactly, so neither a destination nor
      // a temporary file may remain.
      EXPECT_EQ(FilesIn(dir), before);
      if (existing) {
        EXPECT_EQ(ReadAll(dir.Path("keep.out")), Bytes({1, 2, 3}));
      }
    }
  }
  // A full disk: the destination is a device, written directly, and refused.
  WriteAll(dir.Path("disc.iso"), MixedImage(40, 32));
  // /dev/full accepts being opened and answers each write with "no space left". It exists already
  // and no --force is given, yet the error must be about space and not about replacing a file.
  const Outcome full = RunCli(dir, {"compress", dir.Path("disc.iso"), "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "tarvik-cli: /dev/full: cannot write: no space left on device\n");
}

TEST(Cli, ReplacesOnlyWhenToldAndKeepsPartialOutputOnRequest) {
  TempDir dir;
  WriteAll(dir.Path("disc.iso"), MixedImage(20, 33));
  // Two bytes that no CSO could consist of: finding them again proves the refusal left the file
  // alone, and a longer file later proves that -f replaced it.
  WriteAll(dir.Path("disc.cso"), {9, 9});
  const Outcome refused = RunCli(dir, {"compress", dir.Path("disc.iso"), dir.Path("disc.cso")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find(dir.Path("disc.cso") + " already exists; not replaced (use --force to replace it)"),
            std::string::npos) << refused.err;
  EXPECT_EQ(ReadAll(dir.Path("disc.cso")), Bytes({9, 9}));
  EXPECT_EQ(RunCli(dir, {"compress", "-f", dir.Path("disc.iso"), dir.Path("disc.cso")}).status, 0);
  EXPECT_EQ(ReadAll(dir.Path("disc.cso")).size() > 2, true);

  Bytes image;
  WriteAll(dir.Path("bad.cso"), DamagedAt150(dir, image));
  const Outcome partial = RunCli(dir, {"decompress", "--keep-partial", dir.Path("bad.cso"), dir.Path("rescued.iso")});
  // Partial output is still a failure: the status stays 1 although a file was kept on request.
  EXPECT_EQ(partial.status, 1);
  EXPECT_EQ(partial.err, "tarvik-cli: " + dir.Path("bad.cso") +
                             ": damaged at block 150 (invalid block type); the blocks before it were written to " +
                             dir.Path("rescued.iso") + "\n");
  // Block 150 is the first bad one, so blocks 0 to 149 are kept: 150 * 2048 = 307200 bytes, with
  // nothing of the damaged block after them.
  EXPECT_EQ(ReadAll(dir.Path("rescued.iso")), Bytes(image.begin(), image.begin() + 150 * 2048));
}

// With stdout and stderr closed, the destination must not take their numbers
// and get the log written into it.
TEST(Cli, ClosedStandardDescriptorsDoNotReachTheImage) {
  TempDir dir;
  const Bytes image = MixedImage(30, 34);
  WriteAll(dir.Path("disc.iso"), image);
  ASSERT_EQ(RunCli(dir, {"compress", dir.Path("disc.iso"), dir.Path("disc.cso")}).status, 0);
  // The child is forked by hand because the program has to start with descriptors 1 and 2 closed,
  // while RunCli captures both.
  const pid_t pid = fork();
  if (pid == 0) {
    // open returns the lowest free number, so after these closes the next files opened would
    // become 1 and 2 unless the program guards against it.
    close(1);
    close(2);
    execl(TARVIK_CLI_PATH, TARVIK_CLI_PATH, "decompress", dir.Path("disc.cso").c_str(),
          dir.Path("back.iso").c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit ends the child without running the destructors of the
    // copied test, TempDir's included, and 127 makes the parent's check fail.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Equality covers length and content, so even one line of log text written into the image would
  // be noticed.
  EXPECT_EQ(ReadAll(dir.Path("back.iso")), image);
}

// The shell's completion: commands, options of the command given, formats,
// and the image files (with folders) a command takes.
TEST(Cli, BashCompletesCommandsOptionsAndImages) {
  TempDir dir;
  // One byte each will do, because the rows expect matches by name. The capitals in b.CSO show
  // that the ending is matched whatever its case, and notes.txt should appear only where any file
  // will do, as after -o.
  for (const char* name : {"a.iso", "b.CSO", "c.chd", "notes.txt", "list.dat"}) WriteAll(dir.Path(name), Bytes(1, 1));
  std::filesystem::create_directory(dir.Path("games"));
  const struct {
    std::string line;  // the words before the cursor, and the one being typed
    std::string expected;
  } rows[] = {
      {"tarvik-cli ", "a.iso b.CSO c.chd compress decompress games info verify"},
      {"tarvik-cli de", "decompress"},
      {"tarvik-cli compress --fo", "--for --force --format"},
      {"tarvik-cli compress --format ", "chd cso cso2 cue zso"},
      {"tarvik-cli -d --r", "--rm"},
      {"tarvik-cli info --", "--help --json --quiet --verbose"},
      {"tarvik-cli decompress ", "b.CSO c.chd games"},
      {"tarvik-cli verify --dat ", "games list.dat"},
      {"tarvik-cli -z -o ", "a.iso b.CSO c.chd games list.dat notes.txt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    int status = 0;
    // Bash fills COMP_WORDS and COMP_CWORD itself during completion, so the script sets them by
    // hand before calling the function. The row's line arrives as $0. read drops a trailing space,
    // so an empty word is appended for it: "tarvik-cli " becomes two words with the cursor on the
    // second, index 1. The replies are sorted and joined by spaces, which makes the result
    // independent of the order they were produced in. A line must not contain a single quote,
    // since it is itself quoted with them.
    const std::string listed = Shell(
        "cd '" + dir.Path("") + "' && bash -c 'source " TARVIK_COMPLETION_PATH
        "; line=\"$0\"; read -ra COMP_WORDS <<< \"$line\"; [[ $line == *\" \" ]] && COMP_WORDS+=(\"\"); "
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tarvik_cli; printf \"%s\\n\" \"${COMPREPLY[@]}\" | sort | "
        "paste -sd\" \"' '" + row.line + "'",
        status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(listed, row.expected + "\n");
  }
}

}  // namespace
