// tarvik-cli verify --dat over a whole library: the report, its summary and
// JSON, the fixdat of missing games, the cache of a second run, --rename,
// and the game IDs read from inside every format.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "cd_fixtures.h"
#include "cli_runner.h"
#include "core/game_id.h"
#include "iso_tree.h"
#include "test_support.h"

namespace {

using namespace tarvik::test;
namespace fs = std::filesystem;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A CD of one MODE2/2352 track holding `iso`'s sectors as Form 1 sectors.
Bytes Mode2Bin(const Bytes& iso) {
  Bytes bin;
  for (std::uint32_t lba = 0; lba * 2048 < iso.size(); ++lba) {
    const Bytes sector = Mode2Sector(iso.data() + lba * 2048, lba, 0x00000800);
    bin.insert(bin.end(), sector.begin(), sector.end());
  }
  return bin;
}

std::string Rom(const std::string& name, const Bytes& bytes) {
  return "<rom name=\"" + name + "\" size=\"" + std::to_string(bytes.size()) + "\" sha1=\"" + Sha1Hex(bytes) + "\"/>";
}

// A library of every format: most images in the list made beside it, one
// bad dump, one renamed by hand, one in no list, one game of the list
// absent, a CUE/BIN set, and a file whose name carries another game's ID.
struct Library {
  TempDir dir;
  std::string lib = dir.Path("lib"), list = dir.Path("games.dat");
  std::string cache = dir.Path("cache");
  Bytes alpha, beta, gamma, delta, epsilon, eta, kappa, zeta, unknown, iotaBin, nu1, nu2;

  Library() {
    fs::create_directories(lib + "/psp/deep");
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const Bytes filler = MixedImage(8, 3);
    alpha = IsoTree(Ps2GameFiles("SLUS_201.23"), 80, filler);
    beta = IsoTree(PspGameFiles("ULUS-10041", "Beta Game"), 90, filler);
    gamma = IsoTree(Ps2GameFiles("SLES_500.01"), 70, filler);
    delta = IsoTree(PspGameFiles("ULES-00001", "Delta Game"), 100, filler);
    epsilon = IsoTree(Ps2GameFiles("SCES_500.02"), 60, filler);
    eta = IsoTree(PspGameFiles("ULJM-05001", "Eta Game"), 75, filler);
    kappa = IsoTree(Ps2GameFiles("SLES_500.03"), 65, filler);
    zeta = IsoTree(Ps2GameFiles("SLPM_650.01"), 64, filler);
    unknown = IsoTree(Ps2GameFiles("SLPS_250.01"), 66, filler);
    const Bytes iota = IsoTree(Ps2GameFiles("SLPS_200.02"), 40, filler);
    nu1 = IsoTree(PspGameFiles("ULJS-00001", "Nu"), 50, filler);
    nu2 = IsoTree(PspGameFiles("ULJS-00002", "Nu"), 51, filler);
    iotaBin = Mode2Bin(iota);
    Bytes badZeta = zeta;
    badZeta[60 * 2048 + 5] ^= 1;

    WriteAll(lib + "/a.iso", alpha);
    Compress(beta, "b.cso", {});
    Compress(gamma, "c.zso", {"--format", "zso"});
    Compress(delta, "psp/d.chd", {"--format", "chd"});
    Compress(epsilon, "psp/e.cso", {"--format", "cso2"});
    Compress(eta, "psp/deep/renamed.cso", {});
    Compress(kappa, "Kappa [SLUS-99999].zso", {"--format", "zso"});
    Compress(nu1, "psp/nu-a.cso", {});
    Compress(nu2, "psp/nu-b.cso", {});
    WriteAll(lib + "/Zeta (Japan).iso", badZeta);
    WriteAll(lib + "/unknown.iso", unknown);
    WriteAll(lib + "/disc.bin", iotaBin);
    WriteAll(lib + "/disc.cue", Text("FILE \"disc.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"));
    WriteAll(lib + "/notes.txt", Text("not an image"));

    const Bytes iotaCue = Text("FILE \"Iota (Japan).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n");
    std::string dat = "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>Test Games</name><description>Test Games "
                      "(2026)</description><version>2026-12-18</version></header>\n";
    const auto game = [&](const std::string& name, const std::string& roms) {
      dat += "<game name=\"" + name + "\"><description>" + name + "</description>" + roms + "</game>\n";
    };
    game("Alpha (USA)", Rom("Alpha (USA).iso", alpha));
    game("Beta (USA)", Rom("Beta (USA).iso", beta));
    game("Gamma (Europe)", Rom("Gamma (Europe).iso", gamma));
    game("Delta (Europe)", Rom("Delta (Europe).iso", delta));
    game("Epsilon (Europe)", Rom("Epsilon (Europe).iso", epsilon));
    game("Eta (Japan)", Rom("Eta (Japan).iso", eta));
    game("Kappa (Europe)", Rom("Kappa (Europe).iso", kappa));
    game("Zeta (Japan)", Rom("Zeta (Japan).iso", zeta));
    game("Iota (Japan)", Rom("Iota (Japan).cue", iotaCue) + Rom("Iota (Japan).bin", iotaBin));
    game("Theta (USA)", Rom("Theta (USA).iso", RandomBytes(4096, 9)));
    game("Nu (Japan) (Disc 1)", Rom("Nu (Japan) (Disc 1).iso", nu1));
    game("Nu (Japan) (Disc 2)", Rom("Nu (Japan) (Disc 2).iso", nu2));
    WriteAll(list, Text(dat + "</datafile>\n"));
  }

  void Compress(const Bytes& image, const std::string& name, std::vector<std::string> options) {
    const std::string iso = dir.Path("source.iso");
    WriteAll(iso, image);
    options.insert(options.begin(), "compress");
    options.insert(options.end(), {"-q", iso, lib + "/" + name});
    const Outcome made = RunCli(dir, options);
    ASSERT_EQ(made.status, 0) << made.err;
    fs::remove(iso);
  }

  Outcome Verify(std::vector<std::string> more = {}) {
    std::vector<std::string> args{"verify", "--dat", list};
    args.insert(args.end(), more.begin(), more.end());
    if (std::find(more.begin(), more.end(), lib) == more.end()) args.push_back(lib);
    return RunCli(dir, args);
  }
};

bool Has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

TEST(CliCollection, ReportsEveryImageTheSummaryTheStatesAndTheMissingGames) {
  Library library;
  const std::string& lib = library.lib;
  const Outcome text = library.Verify({"--missing", library.dir.Path("fix.dat")});
  // A bad dump and an image in no list: not every image matched.
  EXPECT_EQ(text.status, 1) << text.err;
  for (const std::string& line : {
           lib + "/a.iso: matches: Alpha (USA) (Alpha (USA).iso)",
           lib + "/b.cso: matches: Beta (USA) (Beta (USA).iso)",
           lib + "/c.zso: matches: Gamma (Europe) (Gamma (Europe).iso)",
           lib + "/psp/d.chd: matches: Delta (Europe) (Delta (Europe).iso)",
           lib + "/psp/e.cso: matches: Epsilon (Europe) (Epsilon (Europe).iso)",
           lib + "/psp/deep/renamed.cso: matches: Eta (Japan) (Eta (Japan).iso)",
           lib + "/disc.cue: matches: Iota (Japan) (1 track)",
           lib + "/Zeta (Japan).iso: differs from Zeta (Japan): not the good dump",
           lib + "/unknown.iso: not in the list (SLPS-25001)",
           lib + "/Kappa [SLUS-99999].zso: its name carries the game ID SLUS-99999, but the disc in it is SLES-50003",
           std::string("Test Games: 10 of 12 games, 1 bad dump, 1 missing; 1 file in no list"),
       })
    EXPECT_TRUE(Has(text.out, line)) << line << "\n" << text.out;
  EXPECT_FALSE(Has(text.out, "notes.txt"));

  // The fixdat: the list's header, the games without a good dump.
  const std::string fix = Slurp(library.dir.Path("fix.dat"));
  EXPECT_TRUE(Has(fix, "<name>Test Games</name>") && Has(fix, "<version>2026-12-18</version>")) << fix;
  EXPECT_TRUE(Has(fix, "<game name=\"Theta (USA)\">") && Has(fix, "<game name=\"Zeta (Japan)\">")) << fix;
  EXPECT_FALSE(Has(fix, "Alpha") || Has(fix, "Iota")) << fix;
  // The fixdat is a list Tarvik reads again.
  const Outcome again = RunCli(library.dir, {"verify", "--dat", library.dir.Path("fix.dat"), lib + "/a.iso"});
  EXPECT_TRUE(Has(again.out, "a.iso: not in the list (SLUS-20123)")) << again.out << again.err;

  // JSON: each image, then each game's state and the unknown files.
  const Outcome json = library.Verify({"--json", "--no-cache"});
  EXPECT_EQ(json.status, 1);
  const std::string summary = json.out.substr(json.out.rfind("{\"list\""));
  for (const std::string& part : {
           std::string("\"games\": 12, \"have\": 10, \"bad\": 1, \"missing\": 1, \"in_no_list\": 1"),
           "{\"game\": \"Alpha (USA)\", \"state\": \"have\", \"path\": \"" + lib + "/a.iso\", \"format\": \"iso\"}",
           "{\"game\": \"Delta (Europe)\", \"state\": \"have\", \"path\": \"" + lib + "/psp/d.chd\", \"format\": \"chd\"}",
           "{\"game\": \"Zeta (Japan)\", \"state\": \"bad\", \"differing_file\": \"" + lib + "/Zeta (Japan).iso\"",
           std::string("{\"game\": \"Theta (USA)\", \"state\": \"missing\"}"),
           "\"unknown\": [{\"file\": \"" + lib + "/unknown.iso\", \"format\": \"iso\", \"game_id\": \"SLPS-25001\", \"console\": \"PS2\"}]",
       })
    EXPECT_TRUE(Has(summary, part)) << part << "\n" << summary;
  EXPECT_TRUE(Has(json.out, "\"file\": \"" + lib + "/b.cso\", \"format\": \"cso1\"")) << json.out;

  // Only good dumps and missing games: exit 0.
  const Outcome good = RunCli(library.dir, {"verify", "--dat", library.list, lib + "/a.iso", lib + "/psp"});
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  EXPECT_TRUE(Has(good.out, "Test Games: 6 of 12 games, 0 bad dumps, 6 missing; 0 files in no list")) << good.out;
}

TEST(CliCollection, ASecondRunReadsNoImageUntilOneChanges) {
  Library library;
  const std::string image = library.lib + "/a.iso";
  ASSERT_EQ(library.Verify().status, 1);
  const Outcome cached = library.Verify({"--json"});
  EXPECT_TRUE(Has(cached.out, "\"file\": \"" + image + "\", \"format\": \"iso\", \"sound\": true")) << cached.out;
  EXPECT_TRUE(Has(cached.out, "\"list\": \"matches\", \"game\": \"Alpha (USA)\"")) << cached.out;
  EXPECT_TRUE(Has(cached.out, "\"cached\": true"));
  EXPECT_TRUE(Has(library.Verify().out, image + ": an uncompressed image of 163840 bytes, read whole (unchanged since it was checked)"));
  // --no-cache reads it, and still finds the game.
  EXPECT_TRUE(Has(library.Verify({"--no-cache"}).out, image + ": matches: Alpha (USA)"));
  // The image's bytes spoiled, its size and modification time set back as
  // they were: its change time tells, and it is read again.
  struct stat before {};
  ASSERT_EQ(stat(image.c_str(), &before), 0);
  WriteAll(image, Bytes(library.alpha.size(), 0x5A));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, image.c_str(), times, 0), 0);
  EXPECT_TRUE(Has(library.Verify().out, image + ": not in the list"));
  // Touched: read again, and found to be no longer the game.
  WriteAll(image, Bytes(library.alpha.size(), 0x5A));
  const Outcome touched = library.Verify();
  EXPECT_TRUE(Has(touched.out, image + ": not in the list")) << touched.out;
  EXPECT_TRUE(Has(touched.out, "Test Games: 9 of 12 games")) << touched.out;
}

// A damaged image is told block by block and never kept as proved; a check
// stopped by Ctrl-C keeps what it proved up to there.
TEST(CliCollection, OnlyWhatWasProvedIsKept) {
  Library library;
  const std::string& lib = library.lib;
  // Block 40 of b.cso (its filler, deflated) made no deflate stream at all.
  Bytes cso = ReadAll(lib + "/b.cso");
  const std::uint32_t at = LE32(cso, 24 + 4 * 40) & 0x7FFFFFFF;
  for (std::uint32_t k = 0; k < 8; ++k) cso[at + k] = 0xFF;
  WriteAll(lib + "/b.cso", cso);
  for (int run = 0; run < 2; ++run) {
    const Outcome damaged = library.Verify();
    EXPECT_EQ(damaged.status, 1);
    EXPECT_TRUE(Has(damaged.out, lib + "/b.cso: block 40: ")) << damaged.out;
    EXPECT_TRUE(Has(damaged.err, lib + "/b.cso: 1 of 90 blocks damaged")) << damaged.err;
    EXPECT_TRUE(Has(damaged.out, "Test Games: 9 of 12 games")) << damaged.out;
  }

  // An image still being read when Ctrl-C comes: sent as its eighth read
  // (a few MiB in, its head read first), the one before it checked (one at
  // a time, in order).
  TempDir other;
  fs::create_directories(other.Path("lib"));
  WriteAll(other.Path("lib/a.iso"), library.alpha);
  WriteAll(other.Path("lib/z.iso"), RandomBytes(16 << 20, 4));
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  const pid_t pid = StartCliTracedAt(other, {"verify", "-T", "1", "--dat", library.list, other.Path("lib")},
                                     other.Path("lib/z.iso"), 8, "signal=SIGINT");
  const Outcome stopped = Finish(other, pid);
  EXPECT_EQ(stopped.status, 130) << stopped.err;
  EXPECT_TRUE(Has(stopped.err, other.Path("lib/z.iso") + ": interrupted")) << stopped.err;
  EXPECT_FALSE(Has(stopped.out, "Test Games:")) << stopped.out;
  fs::remove(other.Path("lib/z.iso"));
  const Outcome again = RunCli(other, {"verify", "--dat", library.list, other.Path("lib")});
  EXPECT_TRUE(Has(again.out, other.Path("lib/a.iso") + ": an uncompressed image of 163840 bytes, read whole (unchanged since it was checked)"))
      << again.out;
}

TEST(CliCollection, RenamesMatchedImagesAsTheListNamesThem) {
  Library library;
  const std::string& lib = library.lib;
  // A file already there under a game's name is never replaced.
  WriteAll(lib + "/Beta (USA).cso", Text("mine"));
  // A CD in one file: named as its game, not as its track.
  fs::create_directories(lib + "/cd");
  ASSERT_EQ(RunCli(library.dir, {"compress", "-q", "--format", "chd", lib + "/disc.cue", lib + "/cd/iota.chd"}).status, 0);
  const auto names = [&] {
    std::vector<std::string> all;
    for (const auto& item : fs::recursive_directory_iterator(lib)) all.push_back(fs::relative(item.path(), lib).string());
    std::sort(all.begin(), all.end());
    return all;
  };
  const std::vector<std::string> before = names();
  const Outcome shown = library.Verify({"--rename", "-n"});
  EXPECT_TRUE(Has(shown.out, "would rename '" + lib + "/psp/deep/renamed.cso' '" + lib + "/psp/deep/Eta (Japan).cso'")) << shown.out;
  EXPECT_TRUE(Has(shown.out, "would rename '" + lib + "/disc.bin' '" + lib + "/Iota (Japan).bin'"));
  EXPECT_EQ(names(), before);

  const Outcome renamed = library.Verify({"--rename", "--m3u"});
  EXPECT_EQ(renamed.status, 1);
  EXPECT_TRUE(Has(renamed.out, "renamed '" + lib + "/psp/deep/renamed.cso' '" + lib + "/psp/deep/Eta (Japan).cso'")) << renamed.out;
  EXPECT_TRUE(Has(renamed.err, lib + "/b.cso: not renamed: " + lib + "/Beta (USA).cso is there already")) << renamed.err;
  EXPECT_EQ(Slurp(lib + "/Beta (USA).cso"), "mine");
  for (const char* now : {"a.iso", "Alpha (USA).iso"}) EXPECT_EQ(fs::exists(lib + "/" + now), std::string(now) != "a.iso") << now;
  for (const char* now : {"Gamma (Europe).zso", "psp/Delta (Europe).chd", "psp/Epsilon (Europe).cso", "Kappa (Europe).zso",
                          "Iota (Japan).cue", "Iota (Japan).bin", "cd/Iota (Japan).chd", "b.cso", "Zeta (Japan).iso",
                          "unknown.iso"})
    EXPECT_TRUE(fs::exists(lib + "/" + std::string(now))) << now;
  EXPECT_FALSE(fs::exists(lib + "/disc.cue") || fs::exists(lib + "/disc.bin"));
  // The discs of a game of several, named as the list names them, in one playlist.
  EXPECT_EQ(Slurp(lib + "/psp/Nu (Japan).m3u"), "Nu (Japan) (Disc 1).cso\nNu (Japan) (Disc 2).cso\n");
  // The set renamed whole: its sheet names its new track file, and it still reads.
  EXPECT_EQ(Slurp(lib + "/Iota (Japan).cue"),
            "FILE \"Iota (Japan).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n");
  const Outcome again = RunCli(library.dir, {"verify", "--dat", library.list, "--no-cache", lib + "/Iota (Japan).cue"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(Has(again.out, "Iota (Japan).cue: matches: Iota (Japan)")) << again.out;
}

// A set whose second track file's new name the file system refuses (too
// long): what was done is put back, and the set reads as it did.
TEST(CliCollection, ASetRenamedHalfwayIsPutBack) {
  TempDir dir;
  fs::create_directories(dir.Path("lib"));
  const Bytes data = Mode2Bin(IsoTree(Ps2GameFiles("SLPS_200.03"), 40, MixedImage(8, 4)));
  const Bytes audio = RandomBytes(2352 * 30, 6);
  const Bytes sheet = Text("FILE \"one.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                           "FILE \"two.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  WriteAll(dir.Path("lib/one.bin"), data);
  WriteAll(dir.Path("lib/two.bin"), audio);
  WriteAll(dir.Path("lib/set.cue"), sheet);
  const std::string tooLong(300, 'm');
  WriteAll(dir.Path("games.dat"),
           Text("<?xml version=\"1.0\"?>\n<datafile>\n<header><name>Sets</name></header>\n<game name=\"Mu (Japan)\">"
                "<description>Mu (Japan)</description>" + Rom("Mu (Japan).cue", sheet) +
                Rom("Mu (Japan) (Track 1).bin", data) + Rom(tooLong + ".bin", audio) + "</game>\n</datafile>\n"));
  const Outcome renamed =
      RunCli(dir, {"verify", "--dat", dir.Path("games.dat"), "--no-cache", "--rename", dir.Path("lib")});
  EXPECT_EQ(renamed.status, 1);
  EXPECT_TRUE(Has(renamed.err, "cannot rename to " + dir.Path("lib/" + tooLong + ".bin") + ": File name too long (nothing renamed)")) << renamed.err;
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir.Path("lib"))) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one.bin", "set.cue", "two.bin"}));
  EXPECT_EQ(ReadAll(dir.Path("lib/set.cue")), sheet);
  const Outcome again = RunCli(dir, {"verify", "--dat", dir.Path("games.dat"), "--no-cache", dir.Path("lib/set.cue")});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(Has(again.out, "set.cue: matches: Mu (Japan)")) << again.out;
}

TEST(CliCollection, ReadsGameIdsFromInsideEveryFormat) {
  TempDir dir;
  const Bytes filler = MixedImage(16, 5);
  const struct {
    const char* name;
    Bytes iso;
    const char* id;
    const char* console;
    const char* title;
  } games[] = {
      {"ps2", IsoTree(Ps2GameFiles("SLUS_201.23"), 4096, filler), "SLUS-20123", "PS2", ""},
      {"psp", IsoTree(PspGameFiles("ULUS-10041", "Beta Game \xC3\xA9"), 4096, filler), "ULUS-10041", "PSP", "Beta Game \xC3\xA9"},
  };
  for (const auto& game : games) {
    const std::string iso = dir.Path(std::string(game.name) + ".iso");
    WriteAll(iso, game.iso);
    std::vector<std::string> images{iso};
    for (const auto& [extension, format] : std::vector<std::pair<std::string, std::string>>{
             {".cso", "cso"}, {".zso", "zso"}, {".chd", "chd"}, {".v2.cso", "cso2"}}) {
      images.push_back(dir.Path(game.name + extension));
      ASSERT_EQ(RunCli(dir, {"compress", "-q", "-1", "--format", format, iso, images.back()}).status, 0);
    }
    // A CD CHD and a CUE/BIN set of the same sectors.
    images.push_back(dir.Path(std::string(game.name) + ".cd.chd"));
    ASSERT_EQ(RunCli(dir, {"compress", "-q", "-1", "--cd", iso, images.back()}).status, 0);
    WriteAll(dir.Path(std::string(game.name) + ".bin"), Mode2Bin(Bytes(game.iso.begin(), game.iso.begin() + 200 * 2048)));
    WriteAll(dir.Path(std::string(game.name) + ".cue"),
             Text("FILE \"" + std::string(game.name) + ".bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"));
    images.push_back(dir.Path(std::string(game.name) + ".cue"));
    for (const std::string& image : images) {
      SCOPED_TRACE(image);
      const tarvik::GameIdentity identity = tarvik::GameIdentityOf(image);
      EXPECT_EQ(identity.id, game.id);
      EXPECT_EQ(identity.console, game.console);
      EXPECT_EQ(identity.title, game.title);
      EXPECT_EQ(identity.problem, "");
      // An 8 MiB image, a handful of its blocks read.
      EXPECT_LT(identity.blocksRead, 16u);
    }
    const Outcome info = RunCli(dir, {"info", dir.Path(std::string(game.name) + ".cso")});
    EXPECT_TRUE(Has(info.out, std::string("  game           ") + game.id + " (" + game.console + ")\n")) << info.out;
    const Outcome json = RunCli(dir, {"info", "--json", dir.Path(std::string(game.name) + ".chd")});
    EXPECT_TRUE(Has(json.out, std::string("\"game_id\": \"") + game.id + "\"")) << json.out;
  }

  // Damaged directories, each told in one line.
  Bytes damaged = IsoTree(Ps2GameFiles("SLUS_201.23"));
  const struct {
    const char* what;
    std::size_t at;
    std::uint8_t value;
    const char* problem;
  } cases[] = {
      {"no file system at all: nothing to tell", 16 * 2048 + 1, 'X', ""},
      {"a root folder past the disc", 16 * 2048 + 156 + 4, 0x7F, "cannot be read: past the end of the image"},
      {"a record shorter than its own fields", 18 * 2048 + 34 + 34, 20, "a record of its folder at sector 18 is damaged"},
      {"a SYSTEM.CNF larger than any", 18 * 2048 + 34 + 34 + 13, 0x10, "its SYSTEM.CNF is larger than any such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = damaged;
    image[c.at] = c.value;
    WriteAll(dir.Path("damaged.iso"), image);
    const tarvik::GameIdentity identity = tarvik::GameIdentityOf(dir.Path("damaged.iso"));
    EXPECT_EQ(identity.id, "");
    if (*c.problem) EXPECT_TRUE(Has(identity.problem, c.problem)) << identity.problem;
    else EXPECT_EQ(identity.problem, "");
    EXPECT_EQ(identity.problem.find('\n'), std::string::npos);
  }
  // Names carrying IDs, as dumps and loaders name them.
  for (const auto& [name, id] : std::vector<std::pair<std::string, std::string>>{
           {"SLUS_201.23.Game.iso", "SLUS-20123"}, {"Game [ULUS-10041].cso", "ULUS-10041"},
           {"ulus10041.zso", "ULUS-10041"}, {"Game (USA).iso", ""}, {"GAME 12345.iso", ""}})
    EXPECT_EQ(tarvik::GameIdInName(name), id) << name;
}

}  // namespace

// A CD of two tracks in a folder of its own and a list that names it
// "Good Game (USA)", its track files listed in another order than the
// tracks (track 2 first), its checks kept in a cache of the test's own.
struct TwoTrackSet {
  TempDir dir;
  std::string lib = dir.Path("lib"), list = dir.Path("games.dat");
  Bytes data = Mode2Bin(IsoTree(Ps2GameFiles("SLUS_209.99"), 40, MixedImage(8, 5)));
  Bytes audio = RandomBytes(2352 * 30, 8);
  std::string sheet = "FILE \"one.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                      "FILE \"two.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  const std::vector<std::string> newNames{"Good Game (USA) (Track 1).bin", "Good Game (USA) (Track 2).bin",
                                          "Good Game (USA).cue"};

  TwoTrackSet() {
    setenv("XDG_CACHE_HOME", dir.Path("cache").c_str(), 1);
    fs::create_directories(lib);
    const Bytes listed = Text("FILE \"Good Game (USA) (Track 1).bin\" BINARY\r\n");
    WriteAll(list, Text("<?xml version=\"1.0\"?>\n<datafile>\n<header><name>Sets</name></header>\n"
                        "<game name=\"Good Game (USA)\"><description>Good Game (USA)</description>" +
                        Rom("Good Game (USA).cue", listed) + Rom("Good Game (USA) (Track 2).bin", audio) +
                        Rom("Good Game (USA) (Track 1).bin", data) + "</game>\n</datafile>\n"));
  }
  // The set under its first names, its sheet as `text`.
  void Lay(const std::string& text) {
    fs::remove_all(lib);
    fs::create_directories(lib);
    WriteAll(lib + "/one.bin", data);
    WriteAll(lib + "/two.bin", audio);
    WriteAll(lib + "/game.cue", Text(text));
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(lib)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The set, under whichever names it has now, reads as the game.
  void ExpectWhole() {
    const std::vector<std::string> names = Names();
    const bool renamed = names == newNames;
    EXPECT_TRUE(renamed || names == (std::vector<std::string>{"game.cue", "one.bin", "two.bin"})) << ::testing::PrintToString(names);
    const std::string sheetPath = lib + (renamed ? "/Good Game (USA).cue" : "/game.cue");
    const Outcome check = RunCli(dir, {"verify", "--no-cache", "--dat", list, sheetPath});
    EXPECT_TRUE(Has(check.out, "matches: Good Game (USA)")) << check.out << check.err;
    if (renamed) EXPECT_EQ(ReadAll(lib + "/Good Game (USA) (Track 2).bin"), audio);
  }
};

// A sheet in every form the reader takes is rewritten to name the new
// track files, which are named by their bytes (not by the list's order).
TEST(CliCollection, ASetIsRenamedWholeWhateverFormItsSheetHas) {
  TwoTrackSet set;
  const struct {
    const char* name;
    std::string sheet;
  } rows[] = {
      {"double quotes", set.sheet},
      {"single quotes", "FILE 'one.bin' BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                        "FILE 'two.bin' BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"},
      {"bare names, lower case", "file one.bin binary\n  track 01 mode2/2352\n    index 01 00:00:00\n"
                                 "file two.bin binary\n  track 02 audio\n    index 01 00:00:00\n"},
      {"byte-order mark", "\xEF\xBB\xBF" + set.sheet},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    set.Lay(row.sheet);
    const Outcome renamed = RunCli(set.dir, {"verify", "--no-cache", "--dat", set.list, "--rename", set.lib});
    EXPECT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_TRUE(Has(renamed.out, "renamed '" + set.lib + "/one.bin' '" + set.lib + "/Good Game (USA) (Track 1).bin'"))
        << renamed.out;
    EXPECT_EQ(set.Names(), set.newNames);
    set.ExpectWhole();
  }
}

// Two renames of one folder at once, many times: one renames the set, the
// other finds it gone; the set never loses a file, and every line is true.
TEST(CliCollection, TwoRenamesAtOnceLoseNothing) {
  TwoTrackSet set;
  TempDir first, second;
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    set.Lay(set.sheet);
    ASSERT_EQ(RunCli(set.dir, {"verify", "--dat", set.list, set.lib}).status, 0);  // cached: both go straight to renaming
    const std::vector<std::string> args{"verify", "--dat", set.list, "--rename", set.lib};
    const pid_t a = Start(first, args), b = Start(second, args);
    const Outcome one = Finish(first, a), two = Finish(second, b);
    EXPECT_EQ(set.Names(), set.newNames);
    set.ExpectWhole();
    // One run renamed the set and says so; the other found it renamed.
    const auto told = [](const Outcome& run) { return Has(run.out, "/Good Game (USA).cue'") ? 1 : 0; };
    EXPECT_EQ(told(one) + told(two), 1) << one.out << two.out;
    for (const Outcome* run : {&one, &two})
      if (told(*run)) EXPECT_EQ(run->status, 0) << run->err;
  }
}

// A rename waits for another in its folder (here: the test's own lock); a
// file replaced meanwhile is no longer the file checked, and is left alone.
// Ctrl-C while it waits: the set in hand is renamed, nothing after it.
TEST(CliCollection, ARenameWaitsItsTurnAndRenamesOnlyWhatWasChecked) {
  TwoTrackSet set;
  const auto waitFor = [&](const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!Has(Slurp(set.dir.Path("stderr")), text) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  for (const bool interrupt : {false, true}) {
    SCOPED_TRACE(interrupt ? "Ctrl-C" : "a file replaced");
    set.Lay(set.sheet);
    // The same set again in a folder of its own, told after the first.
    const std::string more = set.dir.Path("more");
    fs::remove_all(more);
    fs::copy(set.lib, more);
    const std::vector<std::string> images{set.lib + "/game.cue", more + "/game.cue"};
    std::vector<std::string> args{"verify", "--dat", set.list};
    args.insert(args.end(), images.begin(), images.end());
    ASSERT_EQ(RunCli(set.dir, args).status, 0);
    args.insert(args.begin() + 3, "--rename");
    const int folder = open(set.lib.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // not held by the run
    ASSERT_EQ(flock(folder, LOCK_EX), 0);
    const pid_t pid = Start(set.dir, args);
    waitFor(set.lib + ": waiting for another rename in this folder");
    if (interrupt) {
      kill(pid, SIGINT);
    } else {
      // Written anew with the same bytes: another file than the one checked.
      fs::remove(set.lib + "/two.bin");
      WriteAll(set.lib + "/two.bin", set.audio);
    }
    close(folder);
    const Outcome run = Finish(set.dir, pid);
    if (interrupt) {
      EXPECT_EQ(run.status, 130);
      EXPECT_TRUE(Has(run.err, "interrupted: 1 image renamed, the others left as they are")) << run.err;
      EXPECT_EQ(set.Names(), set.newNames);
      EXPECT_TRUE(fs::exists(more + "/game.cue"));
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(Has(run.err, set.lib + "/game.cue: not renamed: it changed since it was checked")) << run.err;
      EXPECT_EQ(set.Names(), (std::vector<std::string>{"game.cue", "one.bin", "two.bin"}));
      EXPECT_TRUE(fs::exists(more + "/Good Game (USA).cue"));
    }
    set.ExpectWhole();
  }
}

// Renames killed at any moment: the next rename in the folder finds the set
// whole under its old names or its new ones, and leaves nothing else there.
TEST(CliCollection, ARenameKilledAtAnyMomentIsPutRightByTheNext) {
  TwoTrackSet set;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    set.Lay(set.sheet);
    ASSERT_EQ(RunCli(set.dir, {"verify", "--dat", set.list, set.lib}).status, 0);
    const pid_t pid = Start(set.dir, {"verify", "--dat", set.list, "--rename", set.lib});
    std::this_thread::sleep_for(std::chrono::microseconds(round * 1500));
    kill(pid, SIGKILL);
    Finish(set.dir, pid);
    // The next rename there finishes or takes back what the killed one left.
    const Outcome next = RunCli(set.dir, {"verify", "--no-cache", "--dat", set.list, "--rename", set.lib});
    EXPECT_EQ(set.Names(), set.newNames) << next.out << next.err;
    set.ExpectWhole();
  }
}

// With several lists, each one's fixdat is named after it, in the folder
// given, whatever its name holds.
TEST(CliCollection, AListsNameSteersNoPath) {
  TwoTrackSet set;
  set.Lay(set.sheet);
  const std::string evil = set.dir.Path("evil.dat");
  WriteAll(evil, Text("<?xml version=\"1.0\"?>\n<datafile>\n<header><name>x)/../../../escaped/evil</name></header>\n"
                      "<game name=\"G\"><description>G</description><rom name=\"G.iso\" size=\"2048\" sha1=\"" +
                      Sha1Hex(Bytes(2048, 1)) + "\"/></game>\n</datafile>\n"));
  fs::create_directories(set.dir.Path("miss/out/fix (x)"));
  const Outcome run = RunCli(set.dir, {"verify", "--dat", set.list, "--dat", evil, "--missing",
                                       set.dir.Path("miss/out/fix.dat"), set.lib});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> made;
  for (const auto& item : fs::recursive_directory_iterator(set.dir.Path("miss")))
    made.push_back(fs::relative(item.path(), set.dir.Root()).string());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"miss/out", "miss/out/fix (Sets).dat", "miss/out/fix (x)",
                                            "miss/out/fix (x)_______escaped_evil).dat"}));
  EXPECT_FALSE(fs::exists(set.dir.Path("escaped")) || fs::exists(set.dir.Root().parent_path() / "escaped"));
}

// What a library folder holds under an image's name that is no file (a
// link, a pipe) is passed over and counted; a cache that cannot be written
// is told once, and the check still tells every image.
TEST(CliCollection, LinksPipesAndAnUnwritableCacheAreTold) {
  TwoTrackSet set;
  set.Lay(set.sheet);
  fs::create_symlink("game.cue", set.lib + "/link.cue");
  ASSERT_EQ(mkfifo((set.lib + "/pipe.iso").c_str(), 0600), 0);
  const Outcome counted = RunCli(set.dir, {"verify", "--dat", set.list, set.lib});
  EXPECT_EQ(counted.status, 0) << counted.err;
  EXPECT_TRUE(Has(counted.out, "2 links or special files named as images passed over")) << counted.out;
  EXPECT_FALSE(Has(counted.out, "link.cue") || Has(counted.out, "pipe.iso")) << counted.out;

  // The cache's folder is a file: nothing can be kept there.
  WriteAll(set.dir.Path("blocked"), Text("a file"));
  setenv("XDG_CACHE_HOME", set.dir.Path("blocked").c_str(), 1);
  const Outcome unkept = RunCli(set.dir, {"verify", "--dat", set.list, set.lib});
  EXPECT_EQ(unkept.status, 0) << unkept.err;
  EXPECT_TRUE(Has(unkept.out, "matches: Good Game (USA)")) << unkept.out;
  EXPECT_EQ(unkept.err, "tarvik-cli: warning: " + set.dir.Path("blocked") + "/tarvik/checked cannot be written, "
                        "so the next check reads every image again\n");
}

// Lists are told apart by their files, never by their homepage: two lists
// of one homepage, and two of one name, each have their own summary and
// their own fixdat naming only their own games; the same list twice (a .dat
// and a .zip of it would be so) counts once.
TEST(CliCollection, EachListIsItsOwn) {
  TwoTrackSet set;
  set.Lay(set.sheet);
  const auto list = [&](const std::string& file, const std::string& name, const std::string& game) {
    WriteAll(set.dir.Path(file),
             Text("<?xml version=\"1.0\"?>\n<datafile><header><name>" + name + "</name><homepage>redump.org</homepage>"
                  "</header>\n<game name=\"" + game + "\"><description>" + game + "</description><rom name=\"" + game +
                  ".iso\" size=\"2048\" sha1=\"" + Sha1Hex(Bytes(2048, static_cast<std::uint8_t>(game[0]))) +
                  "\"/></game>\n</datafile>\n"));
  };
  list("ps2.dat", "Sony - PlayStation 2", "Two Game");
  list("psp.dat", "Sony - PlayStation Portable", "Portable Game");
  list("again.dat", "Sony - PlayStation 2", "Other Game");
  for (const bool sameName : {false, true}) {
    SCOPED_TRACE(sameName ? "one name" : "one homepage");
    fs::remove_all(set.dir.Path("fix"));
    fs::create_directories(set.dir.Path("fix"));
    const std::string second = set.dir.Path(sameName ? "again.dat" : "psp.dat");
    const Outcome run = RunCli(set.dir, {"verify", "--dat", set.dir.Path("ps2.dat"), "--dat", second, "--dat",
                                         set.dir.Path("ps2.dat"), "--missing", set.dir.Path("fix/fix.dat"), set.lib});
    const std::string first = "Sony - PlayStation 2", other = sameName ? "Sony - PlayStation 2 (again.dat)"
                                                                        : "Sony - PlayStation Portable";
    EXPECT_TRUE(Has(run.out, first + ": 0 of 1 game, 0 bad dumps, 1 missing")) << run.out;
    EXPECT_TRUE(Has(run.out, other + ": 0 of 1 game, 0 bad dumps, 1 missing")) << run.out;
    EXPECT_FALSE(Has(run.out, "Redump")) << run.out;
    const std::string fixFirst = Slurp(set.dir.Path("fix/fix (" + first + ").dat"));
    const std::string fixOther = Slurp(set.dir.Path("fix/fix (" + other + ").dat"));
    EXPECT_TRUE(Has(fixFirst, "Two Game") && !Has(fixFirst, "Other Game") && !Has(fixFirst, "Portable Game")) << fixFirst;
    EXPECT_TRUE(Has(fixOther, sameName ? "Other Game" : "Portable Game") && !Has(fixOther, "Two Game")) << fixOther;
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(set.dir.Path("fix"))) ++files;
    EXPECT_EQ(files, 2u);
  }
}

// The lists RetroArch's database and the preservation projects' text
// downloads give: a clrmamepro list, plain or in a 7z archive, reports as
// its Logiqx twin does (a game given once for each of its serials is one
// game); a dump that matches nothing but carries a game's serial is that
// game's bad dump whatever its name; a list without serials keeps the name
// rule.
TEST(CliCollection, ClrmameproListsAndSerialsReportAsLogiqxOnes) {
  TempDir dir;
  const std::string lib = dir.Path("lib");
  fs::create_directories(lib);
  const Bytes filler = MixedImage(8, 3);
  const Bytes alpha = IsoTree(Ps2GameFiles("SLUS_201.23"), 80, filler);
  const Bytes beta = IsoTree(PspGameFiles("ULUS-10041", "Beta Game"), 90, filler);
  const Bytes gamma = IsoTree(PspGameFiles("ULES-00001", "Gamma Game"), 70, filler);
  Bytes badBeta = beta;
  badBeta[60 * 2048 + 5] ^= 1;
  WriteAll(lib + "/a.iso", alpha);
  WriteAll(lib + "/whatever.iso", badBeta);
  WriteAll(dir.Path("gamma.iso"), gamma);
  ASSERT_EQ(RunCli(dir, {"compress", "-q", dir.Path("gamma.iso"), lib + "/c.cso"}).status, 0);

  struct Game {
    std::string name;
    Bytes bytes;
    std::vector<std::string> serials;
  };
  const Game games[] = {{"Alpha (USA)", alpha, {"SLUS-20123", "SLUS-20124"}},
                        {"Beta (USA)", beta, {"ULUS-10041"}},
                        {"Gamma (Europe)", gamma, {"ULES-00001"}},
                        {"Theta (USA)", RandomBytes(4096, 9), {}}};
  std::string logiqx = "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>Test Games</name><version>1</version>"
                       "</header>\n";
  std::string clr = "clrmamepro (\n\tname \"Test Games\"\n\tversion 1\n)\n";
  std::string bare = logiqx;
  for (const Game& game : games) {
    const std::string rom = Rom(game.name + ".iso", game.bytes);
    std::string serials;
    for (const std::string& serial : game.serials) serials += (serials.empty() ? "" : ", ") + serial;
    logiqx += "<game name=\"" + game.name + "\">" + (serials.empty() ? "" : "<serial>" + serials + "</serial>") + rom +
              "</game>\n";
    bare += "<game name=\"" + game.name + "\">" + rom + "</game>\n";
    // As RetroArch's lists: the game again for each serial, quoted and bare
    // tokens, tabs and spaces.
    for (std::size_t k = 0; k < std::max<std::size_t>(1, game.serials.size()); ++k)
      clr += "\ngame (\n\tname \"" + game.name + "\"\n\tdescription \"" + game.name + "\"\n" +
             (game.serials.empty() ? "" : "\tserial \"" + game.serials[k] + "\"\n") + "\trom ( name \"" + game.name +
             ".iso\" size " + std::to_string(game.bytes.size()) + " sha1 " + Sha1Hex(game.bytes) + " )\n)\n";
  }
  WriteAll(dir.Path("logiqx.dat"), Text(logiqx + "</datafile>\n"));
  WriteAll(dir.Path("clr.dat"), Text(clr));
  WriteAll(dir.Path("bare.dat"), Text(bare + "</datafile>\n"));
  ASSERT_TRUE(WriteArchive(dir.Path("clr.7z"), "7zip", {{"Test Games.dat", clr}, {"readme.txt", "not a list"}}));

  std::string logiqxReport;
  for (const char* list : {"logiqx.dat", "clr.dat", "clr.7z"}) {
    SCOPED_TRACE(list);
    const std::string fix = dir.Path("fix.dat");
    const Outcome run = RunCli(dir, {"verify", "--no-cache", "--dat", dir.Path(list), "--missing", fix, lib});
    EXPECT_EQ(run.status, 1) << run.err;
    for (const std::string& line : {
             lib + "/a.iso: matches: Alpha (USA) (Alpha (USA).iso)\n",
             lib + "/whatever.iso: a dump of Beta (USA) (ULUS-10041) that differs from the list's: not the good dump\n",
             lib + "/c.cso: matches: Gamma (Europe) (Gamma (Europe).iso)\n",
             std::string("Test Games: 2 of 4 games, 1 bad dump, 1 missing; 0 files in no list\n")})
      EXPECT_TRUE(Has(run.out, line)) << line << run.out;
    if (logiqxReport.empty()) logiqxReport = run.out;
    EXPECT_EQ(run.out, logiqxReport);
    // The fixdat, Logiqx XML whatever the list's form, with its header.
    const std::string fixdat = Slurp(fix);
    EXPECT_TRUE(fixdat.rfind("<?xml", 0) == 0 && Has(fixdat, "<name>Test Games</name>") &&
                Has(fixdat, "<version>1</version>")) << fixdat;
    EXPECT_TRUE(Has(fixdat, "Beta (USA)") && Has(fixdat, "Theta (USA)") && !Has(fixdat, "Alpha")) << fixdat;
    const Outcome json = RunCli(dir, {"verify", "--json", "--dat", dir.Path(list), lib + "/a.iso"});
    EXPECT_TRUE(Has(json.out, "\"serials\": \"SLUS-20123, SLUS-20124\"")) << json.out;
  }
  const Outcome named = RunCli(dir, {"verify", "--no-cache", "--dat", dir.Path("bare.dat"), lib + "/whatever.iso"});
  EXPECT_TRUE(Has(named.out, "whatever.iso: not in the list (ULUS-10041, Beta Game)\n")) << named.out;
}

// A plain ISO: info tells its size, its sectors and the game its directory
// names; verify, with nothing to prove in it, says so and does not fail.
TEST(CliCollection, InfoAndVerifyTakeAPlainIso) {
  TempDir dir;
  const Bytes iso = IsoTree(Ps2GameFiles("SLUS_201.23"), 80, MixedImage(8, 3));
  WriteAll(dir.Path("game.iso"), iso);
  const Outcome info = RunCli(dir, {"info", dir.Path("game.iso")});
  EXPECT_EQ(info.status, 0) << info.err;
  for (const std::string& line : {std::string("  format         ISO (an uncompressed image)"),
                                  "  image size     " + std::to_string(iso.size()) + " bytes",
                                  "  sectors        " + std::to_string(iso.size() / 2048) + " of 2048 bytes",
                                  std::string("  game           SLUS-20123 (PS2)")})
    EXPECT_TRUE(Has(info.out, line)) << line << "\n" << info.out;
  const Outcome json = RunCli(dir, {"info", "--json", dir.Path("game.iso")});
  EXPECT_TRUE(Has(json.out, "\"format\": \"iso\"") && Has(json.out, "\"game_id\": \"SLUS-20123\"")) << json.out;
  const Outcome verify = RunCli(dir, {"verify", dir.Path("game.iso")});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.out, dir.Path("game.iso") + ": an uncompressed image, which holds no checksum to prove; --hash "
                                               "gives its checksums, --dat checks them against a disc list\n");
}

// Files for a reader of another console than the disc's: warned of in one
// line, and written all the same.
TEST(CliCollection, AReaderOfAnotherConsoleIsWarnedOf) {
  TempDir dir;
  WriteAll(dir.Path("ps2.iso"), IsoTree(Ps2GameFiles("SLUS_201.23"), 40, MixedImage(8, 3)));
  WriteAll(dir.Path("psp.iso"), IsoTree(PspGameFiles("ULUS-10041", "Beta Game"), 40, MixedImage(8, 3)));
  const struct {
    const char* reader;
    const char* disc;
    std::string warning;  // empty: none
  } rows[] = {
      {"psp", "ps2.iso", "ps2.iso is a PS2 disc (SLUS-20123): the PSP's firmware plays no PS2 game"},
      {"ppsspp", "ps2.iso", "ps2.iso is a PS2 disc (SLUS-20123): PPSSPP plays no PS2 game"},
      {"pcsx2", "psp.iso", "psp.iso is a PSP disc (ULUS-10041): PCSX2 plays no PSP game"},
      {"opl", "psp.iso", "psp.iso is a PSP disc (ULUS-10041): Open PS2 Loader plays no PSP game"},
      {"pcsx2", "ps2.iso", ""},
      {"psp", "psp.iso", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.reader) + " " + row.disc);
    const Outcome o = RunCli(dir, {"-f", "--for", row.reader, dir.Path(row.disc), "-o", dir.Path("out")});
    EXPECT_EQ(o.status, 0) << o.err;
    if (row.warning.empty()) EXPECT_EQ(o.err.find("warning"), std::string::npos) << o.err;
    else EXPECT_NE(o.err.find("tarvik-cli: warning: " + dir.Path("") + row.warning), std::string::npos) << o.err;
    EXPECT_TRUE(fs::exists(dir.Path("out")));
    fs::remove(dir.Path("out"));
  }
}
