// Disc images inside zip and 7z archives, as people download them: an ISO
// converted straight from the archive's stream, another format unpacked
// once aside and removed, an archive of several images a batch, and what an
// archive holds besides (a readme, an archive in it, a name that climbs out
// of its folder, a member whose bytes do not match its CRC) passed over or
// told.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "cd_fixtures.h"
#include "cli_runner.h"
#include "iso_tree.h"
#include "test_support.h"

namespace {

using namespace tarvik::test;
namespace fs = std::filesystem;

std::string Chars(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Game {
  TempDir dir;
  Bytes iso = IsoTree(Ps2GameFiles("SLUS_201.23"), 300, MixedImage(16, 3, 4));
  Game() {
    WriteAll(dir.Path("game.iso"), iso);
    for (const char* format : {"cso", "zso", "chd"}) {
      const Outcome made = RunCli(dir, {"compress", "-q", "--format", format, dir.Path("game.iso"),
                                        dir.Path(std::string("ref.") + format)});
      EXPECT_EQ(made.status, 0) << made.err;
    }
  }
};

TEST(CliArchive, ImagesInArchivesConvertAsTheirUnpackedTwins) {
  Game game;
  TempDir& dir = game.dir;
  ASSERT_TRUE(WriteArchive(dir.Path("game.zip"), "zip", {{"game.iso", Chars(game.iso)}}));
  ASSERT_TRUE(WriteArchive(dir.Path("game.7z"), "7zip", {{"game.iso", Chars(game.iso)}}));
  ASSERT_TRUE(WriteArchive(dir.Path("cso.zip"), "zip", {{"Game (USA).cso", Chars(ReadAll(dir.Path("ref.cso")))}}));
  ASSERT_TRUE(WriteArchive(dir.Path("chd.7z"), "7zip", {{"Game (USA).chd", Chars(ReadAll(dir.Path("ref.chd")))}}));
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string written, same;
  } rows[] = {
      {"an ISO in a zip, to CSO", {"game.zip"}, "game.cso", "ref.cso"},
      {"an ISO in a zip, to ZSO", {"compress", "--format", "zso", "game.zip"}, "game.zso", "ref.zso"},
      {"an ISO in a 7z, to CHD", {"game.7z", "OUT/x.chd"}, "x.chd", "ref.chd"},
      {"a CSO in a zip, to the ISO named", {"cso.zip", "OUT/cso.iso"}, "cso.iso", "game.iso"},
      {"an ISO in a 7z, to CSO", {"compress", "game.7z", "-o", "OUT/y.cso"}, "y.cso", "ref.cso"},
      {"a CSO in a zip, restored", {"cso.zip"}, "Game (USA).iso", "game.iso"},
      {"a CSO in a zip, to ZSO", {"compress", "--format", "zso", "cso.zip"}, "Game (USA).zso", "ref.zso"},
      {"a CHD in a 7z, to CSO", {"compress", "chd.7z", "OUT/z.cso"}, "z.cso", "ref.cso"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir.Path("out"));
    fs::create_directories(dir.Path("out"));
    std::vector<std::string> args;
    for (const std::string& arg : row.args) {
      if (arg.rfind("OUT/", 0) == 0) args.push_back(dir.Path("out/" + arg.substr(4)));
      else if (arg.find('.') != std::string::npos) args.push_back(dir.Path(arg));
      else args.push_back(arg);
    }
    if (args.back().find("/out/") == std::string::npos && (args.size() < 2 || args[args.size() - 2] != "-o"))
      args.insert(args.end(), {"-o", dir.Path("out") + "/"});
    const Outcome run = RunCli(dir, args);
    EXPECT_EQ(run.status, 0) << run.err;
    // The destination alone: nothing unpacked is left beside it.
    EXPECT_EQ(FilesIn(dir.Path("out")), std::vector<std::string>{row.written});
    EXPECT_EQ(ReadAll(dir.Path("out/" + row.written)), ReadAll(dir.Path(row.same)));
  }
}

// An ISO in a zip or a 7z goes from the archive's stream into the workers:
// the one file the run creates is its destination (written aside, then put
// in place), and the archive is only read.
TEST(CliArchive, AStreamedIsoWritesNothingButItsDestination) {
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  Game game;
  TempDir& dir = game.dir;
  ASSERT_TRUE(WriteArchive(dir.Path("game.zip"), "zip", {{"game.iso", Chars(game.iso)}}));
  ASSERT_TRUE(WriteArchive(dir.Path("game.7z"), "7zip", {{"game.iso", Chars(game.iso)}}));
  for (const char* archive : {"game.zip", "game.7z"}) {
    SCOPED_TRACE(archive);
    fs::remove_all(dir.Path("out"));
    fs::create_directories(dir.Path("out"));
    int status = 0;
    const std::string log = dir.Path("opens.log");
    // LeakSanitizer cannot work under a tracer.
    Shell("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -qq -e trace=open,openat,creat,mkdir,mkdirat "
          "-o '" + log + "' '" TARVIK_CLI_PATH "' -q '" +
              dir.Path(archive) + "' -o '" + dir.Path("out/game.cso") + "'",
          status);
    EXPECT_EQ(status, 0) << Slurp(log);
    std::vector<std::string> writes;
    std::istringstream lines(Slurp(log));
    for (std::string line; std::getline(lines, line);)
      if ((line.find("O_WRONLY") != std::string::npos || line.find("O_RDWR") != std::string::npos ||
           line.find("O_CREAT") != std::string::npos || line.find("mkdir") != std::string::npos) &&
          line.find("/dev/") == std::string::npos && line.find("/proc/") == std::string::npos &&
          line.find("/tsan.rodata.") == std::string::npos &&  // ThreadSanitizer's own scratch file
          line.find("= -1") == std::string::npos)
        writes.push_back(line);
    ASSERT_EQ(writes.size(), 1u) << Slurp(log);
    EXPECT_NE(writes[0].find(dir.Path("out")), std::string::npos) << writes[0];
    EXPECT_EQ(ReadAll(dir.Path("out/game.cso")), ReadAll(dir.Path("ref.cso")));
  }
}

// An archive of several images is a batch named ARCHIVE/inner-name; a
// readme is counted, an archive inside it and a name that climbs out of its
// folder are passed over in a line each, and nothing is written outside the
// destination folder. A member whose bytes do not match its CRC is damage.
TEST(CliArchive, AnArchiveOfSeveralImagesIsABatchAndTheRestIsPassedOver) {
  Game game;
  TempDir& dir = game.dir;
  const Bytes other = IsoTree(PspGameFiles("ULUS-10041", "Beta Game"), 120, MixedImage(8, 5));
  ASSERT_TRUE(WriteArchive(dir.Path("inner.zip"), "zip", {{"x.iso", Chars(other)}}));
  fs::create_directories(dir.Path("lib"));
  ASSERT_TRUE(WriteArchive(dir.Path("lib/set.zip"), "zip",
                           {{"Disc A.iso", Chars(game.iso)},
                            {"readme.txt", "two discs"},
                            {"sub/Disc B.iso", Chars(other)},
                            {"inner.zip", Chars(ReadAll(dir.Path("inner.zip")))},
                            {"../evil.iso", Chars(other)}}));
  fs::create_directories(dir.Path("out"));
  const Outcome run = RunCli(dir, {"compress", dir.Path("lib"), "-o", dir.Path("out") + "/"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string set = dir.Path("lib/set.zip");
  EXPECT_NE(run.err.find("tarvik-cli: " + set + "/inner.zip: is an archive inside the archive, not opened; passed over\n"),
            std::string::npos) << run.err;
  EXPECT_NE(run.err.find("tarvik-cli: " + set + "/../evil.iso: its name leaves the archive's folder; passed over\n"),
            std::string::npos) << run.err;
  EXPECT_NE(run.out.find("1 file in archives that is no disc image passed over\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("2 converted, 0 failed, 0 skipped"), std::string::npos) << run.out;
  EXPECT_EQ(FilesIn(dir.Path("out")), (std::vector<std::string>{"Disc A.cso", "Disc B.cso"}));
  EXPECT_EQ(ReadAll(dir.Path("out/Disc A.cso")), ReadAll(dir.Path("ref.cso")));
  EXPECT_FALSE(fs::exists(dir.Path("evil.iso")) || fs::exists(dir.Path("evil.cso")));
  EXPECT_EQ(FilesIn(dir.Path("lib")), std::vector<std::string>{"set.zip"});
  // A check without --hash reads no image of it, and says so rather than nothing.
  const Outcome check = RunCli(dir, {"verify", dir.Path("lib")});
  EXPECT_NE(check.out.find("1 archive (zip, 7z or RAR) passed over: a check reads the ISO images inside archives"),
            std::string::npos) << check.out << check.err;

  // One byte of a member changed: deflated, its stream breaks; stored, only
  // the CRC at its end tells, once every byte was read and compressed.
  for (const char* options : {"", "zip:compression=store"}) {
    SCOPED_TRACE(*options ? options : "deflated");
    ASSERT_TRUE(WriteArchive(dir.Path("bad.zip"), "zip", {{"game.iso", Chars(game.iso)}}, options));
    Bytes bad = ReadAll(dir.Path("bad.zip"));
    bad[bad.size() / 2] ^= 0x40;
    WriteAll(dir.Path("bad.zip"), bad);
    fs::remove_all(dir.Path("out"));
    fs::create_directories(dir.Path("out"));
    const Outcome damaged = RunCli(dir, {dir.Path("bad.zip"), "-o", dir.Path("out") + "/"});
    EXPECT_EQ(damaged.status, 1) << damaged.err;
    EXPECT_NE(damaged.err.find(dir.Path("bad.zip") + "/game.iso: cannot read"), std::string::npos) << damaged.err;
    EXPECT_TRUE(FilesIn(dir.Path("out")).empty());
  }
}

}  // namespace

namespace {

// verify --hash and --dat of an ISO inside an archive read it from the
// archive's stream, writing nothing: the same checksums as the plain ISO, a
// match named ARCHIVE/inner-name, kept in the cache by the archive's
// identity and the member's name; a member whose bytes fail the archive's
// CRC is damage.
TEST(CliArchive, AnIsoInAnArchiveIsProvedWhereItLies) {
  Game game;
  TempDir& dir = game.dir;
  fs::create_directories(dir.Path("lib"));
  ASSERT_TRUE(WriteArchive(dir.Path("lib/game.7z"), "7zip", {{"Game (USA).iso", Chars(game.iso)}, {"a.txt", "x"}}));
  const Outcome plain = RunCli(dir, {"verify", "--hash", dir.Path("game.iso")});
  const Outcome packed = RunCli(dir, {"verify", "--hash", dir.Path("lib/game.7z")});
  EXPECT_EQ(packed.status, 0) << packed.err;
  const auto digests = [](const std::string& out) { return out.substr(out.find('\n') + 1); };
  EXPECT_EQ(digests(packed.out), digests(plain.out)) << packed.out;
  EXPECT_EQ(packed.out.rfind(dir.Path("lib/game.7z/Game (USA).iso") + ": ", 0), 0u) << packed.out;

  const std::string dat = "<?xml version=\"1.0\"?>\n<datafile><header><name>L</name></header><game name=\"Game (USA)\">"
                          "<rom name=\"Game (USA).iso\" size=\"" + std::to_string(game.iso.size()) + "\" sha1=\"" +
                          Sha1Hex(game.iso) + "\"/></game></datafile>\n";
  WriteAll(dir.Path("list.dat"), Bytes(dat.begin(), dat.end()));
  setenv("XDG_CACHE_HOME", dir.Path("cache").c_str(), 1);
  for (const char* when : {"first", "second"}) {
    SCOPED_TRACE(when);
    const Outcome check = RunCli(dir, {"verify", "--dat", dir.Path("list.dat"), dir.Path("lib")});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find(dir.Path("lib/game.7z/Game (USA).iso") + ": matches: Game (USA) (Game (USA).iso)\n"),
              std::string::npos) << check.out;
    EXPECT_NE(check.out.find("L: 1 of 1 game, 0 bad dumps, 0 missing; 0 files in no list"), std::string::npos)
        << check.out;
    EXPECT_EQ(check.out.find("(unchanged since it was checked)") != std::string::npos, std::string(when) == "second")
        << check.out;
  }
  const Outcome rename = RunCli(dir, {"verify", "--rename", "--dat", dir.Path("list.dat"), dir.Path("lib")});
  EXPECT_NE(rename.out.find("Game (USA).iso: not renamed: an image inside an archive keeps its name"), std::string::npos)
      << rename.out << rename.err;
  EXPECT_EQ(FilesIn(dir.Path("lib")), std::vector<std::string>{"game.7z"});

  ASSERT_TRUE(WriteArchive(dir.Path("bad.zip"), "zip", {{"game.iso", Chars(game.iso)}}));
  Bytes bad = ReadAll(dir.Path("bad.zip"));
  bad[bad.size() / 2] ^= 0x40;
  WriteAll(dir.Path("bad.zip"), bad);
  const Outcome damaged = RunCli(dir, {"verify", "--hash", dir.Path("bad.zip")});
  EXPECT_EQ(damaged.status, 1) << damaged.out;
  EXPECT_NE(damaged.err.find(dir.Path("bad.zip") + "/game.iso"), std::string::npos) << damaged.err;
}

}  // namespace
