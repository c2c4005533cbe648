// CD CHDs written by tarvik-cli: a CUE/BIN set (or a CD CHD, or an ISO with
// --cd) made into a CD-mode CHD that carries exactly the SHA-1s chdman gives
// the same set, its track entries byte for byte as chdman writes them,
// verified and extracted by chdman; every kind of track; the same file on
// any number of threads; a game's discs listed in an .m3u; and a run that
// cannot finish leaving nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cd_fixtures.h"
#include "cli_runner.h"
#include "core/formats/cd_sector.h"
#include "core/formats/chd_layout.h"
#include "core/formats/chd_reader.h"
#include "core/image_hashes.h"
#include "core/run_text.h"
#include "platform/file.h"
#include "sample_images.h"
#include "test_support.h"

namespace {

using namespace tarvik;
using namespace tarvik::test;
namespace fs = std::filesystem;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The raw and overall SHA-1 a CHD's header holds.
struct Sha1s {
  std::string raw, overall;
};
Sha1s HeaderSha1s(const std::string& path) {
  const Bytes bytes = ReadAll(path);
  if (bytes.size() < 124) return {};
  return {HexOf(bytes.data() + 64, 20), HexOf(bytes.data() + 84, 20)};
}

std::string ChdmanSays(const std::string& command, int& status) {
  return Shell("chdman " + command + " 2>&1", status);
}

// The metadata lines of `chdman info -v`: each entry's tag, index and
// length, then its text.
std::string MetadataOf(const std::string& chd) {
  int status = 0;
  const std::string info = ChdmanSays("info -v -i " + Quoted(chd), status);
  std::istringstream lines(info);
  std::string line, kept;
  bool next = false;
  while (std::getline(lines, line)) {
    if (next || line.rfind("Metadata:", 0) == 0) kept += line + "\n";
    next = line.rfind("Metadata:", 0) == 0;
  }
  return kept;
}

// chdman createcd of `cue` into `chd`.
void ChdmanCreates(const std::string& cue, const std::string& chd) {
  int status = 0;
  const std::string said = ChdmanSays("createcd -f -i " + Quoted(cue) + " -o " + Quoted(chd), status);
  ASSERT_EQ(status, 0) << said;
}

void ExpectChdmanVerifies(const std::string& chd) {
  int status = 0;
  const std::string said = ChdmanSays("verify -i " + Quoted(chd), status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(said.find("Overall SHA1 verification successful!"), std::string::npos) << said;
}

Bytes Joined(const Bytes& a, const Bytes& b) {
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  return both;
}

// The test disc and its sheet written every way chdman reads the same (and
// two ways it misreads): Tarvik's CD CHD of each has the SHA-1s chdman gives,
// the track entries chdman writes, and passes chdman's verify.
TEST(CdChd, TheTestDiscInEveryCueFormHasChdmansChecksums) {
  TempDir dir;
  WriteTestDisc(dir.Root().string());
  const Bytes track1 = ReadAll(dir.Path("Test Disc (Track 1).bin"));
  const Bytes track2 = ReadAll(dir.Path("Test Disc (Track 2).bin"));
  WriteAll(dir.Path("Test Disc.bin"), Joined(track1, track2));
  WriteAll(dir.Path("Short Track 2.bin"), Bytes(track2.begin() + 150 * 2352, track2.end()));
  const std::string file1 = "FILE \"Test Disc (Track 1).bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n";
  const std::string file2 = "FILE \"Test Disc (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n";
  const std::string sheet = file1 + "    INDEX 01 00:00:00\r\n" + file2 + "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n";
  const char* const kSha1 = "a03e550df7d77ccb5202ab71d99f3be51ff4a6d4";
  const char* const kData = "887ec3299dfbe5be61cafecf8cc23f794b7485fa";
  const struct {
    const char* name;
    std::string cue;
    const char* sha1;
    const char* data;
    bool chdmanAgrees;  // chdman reads the sheet as it is written
  } rows[] = {
      {"two files", sheet, kSha1, kData, true},
      {"one file",
       "FILE \"Test Disc.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n"
       "    INDEX 00 00:04:03\r\n    INDEX 01 00:06:03\r\n",
       kSha1, kData, true},
      {"LF, one-digit numbers",
       "FILE \"Test Disc (Track 1).bin\" BINARY\n  TRACK 1 MODE1/2352\n    INDEX 1 00:00:00\n"
       "FILE \"Test Disc (Track 2).bin\" BINARY\n  TRACK 2 AUDIO\n    INDEX 00 00:00:00\n    INDEX 1 00:02:00\n"
       "REM COMMENT nothing\n",
       kSha1, kData, true},
      {"pregap not in the file",
       file1 + "    INDEX 01 00:00:00\r\nFILE \"Short Track 2.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n"
               "    PREGAP 00:02:00\r\n    INDEX 01 00:00:00\r\n",
       "376db0cfaf6bf49970931d29bb7554a71cb49815", "f5d50e57c98be8da2f91a1b6ddb99f40be9959c6", true},
      {"postgap", file1 + "    INDEX 01 00:00:00\r\n    POSTGAP 00:02:00\r\n" + file2 +
                      "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n",
       "9a31d83ed0fb57ebe56a37f278e50986f1f0416b", kData, true},
      {"empty pregap in the file",
       file1 + "    INDEX 01 00:00:00\r\n" + file2 + "    INDEX 00 00:00:00\r\n    INDEX 01 00:00:00\r\n",
       "4caaadc987e2ada77fac1d1264598ff12ed211ca", kData, true},
      {"data track's pregap in the file",
       "FILE \"Test Disc.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:01:00\r\n"
       "  TRACK 02 AUDIO\r\n    INDEX 00 00:04:03\r\n    INDEX 01 00:06:03\r\n",
       "8f65ec17046f099875789db0a645659bfd9beb3e", kData, true},
      // chdman drops a last line without a line end, and its track's pregap.
      {"last line without a line end", sheet.substr(0, sheet.size() - 2), kSha1, kData, false},
      {"lower case",
       "file \"Test Disc (Track 1).bin\" binary\r\n  track 01 mode1/2352\r\n    index 01 00:00:00\r\n"
       "file \"Test Disc (Track 2).bin\" binary\r\n  track 02 audio\r\n    index 00 00:00:00\r\n    index 01 00:02:00\r\n",
       kSha1, kData, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteAll(dir.Path("v.cue"), Bytes(row.cue.begin(), row.cue.end()));
    const Outcome made = RunCli(dir, {"-f", "-q", "--format", "chd", dir.Path("v.cue"), "-o", dir.Path("t.chd")});
    ASSERT_EQ(made.status, 0) << made.err;
    const Sha1s sha1s = HeaderSha1s(dir.Path("t.chd"));
    EXPECT_EQ(sha1s.overall, row.sha1);
    EXPECT_EQ(sha1s.raw, row.data);
    ExpectChdmanVerifies(dir.Path("t.chd"));
    if (!row.chdmanAgrees) continue;
    ChdmanCreates(dir.Path("v.cue"), dir.Path("c.chd"));
    EXPECT_EQ(MetadataOf(dir.Path("t.chd")), MetadataOf(dir.Path("c.chd")));
    EXPECT_EQ(HeaderSha1s(dir.Path("c.chd")).overall, row.sha1);
  }

  // At every level, on any number of threads: the same SHA-1s; at one level
  // the same bytes; and chdman gives the set back.
  for (const char* level : {"-1", "-4", "-9"}) {
    SCOPED_TRACE(level);
    Bytes first;
    for (const char* threads : {"1", "2", "4"}) {
      const Outcome made = RunCli(dir, {"-f", "-q", level, "-T", threads, "--format", "chd",
                                        dir.Path("Test Disc.cue"), "-o", dir.Path("t.chd")});
      ASSERT_EQ(made.status, 0) << made.err;
      if (first.empty()) first = ReadAll(dir.Path("t.chd"));
      EXPECT_TRUE(ReadAll(dir.Path("t.chd")) == first) << threads << " threads";
    }
    EXPECT_EQ(HeaderSha1s(dir.Path("t.chd")).overall, kSha1);
    int status = 0;
    const std::string said =
        ChdmanSays("extractcd -f -i " + Quoted(dir.Path("t.chd")) + " -o " + Quoted(dir.Path("x.cue")), status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_TRUE(ReadAll(dir.Path("x.bin")) == Joined(track1, track2));
  }
}

// Every frame a sheet's files hold is a frame of the disc, whatever its
// indexes say: a file's first track begins at the file's first frame.
// Each sheet against chdman's CHD of it (track entries and both SHA-1s),
// back to the very files, and --rm removes a set only once its CHD gives
// every one of its files back.
TEST(CdChd, EveryFrameOfEveryFileIsKept) {
  TempDir dir;
  const Bytes a = RandomBytes(400 * 2352, 41), b = RandomBytes(300 * 2352, 42);
  const std::string fileA = "FILE \"a.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n";
  const std::string fileB = "FILE \"b.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n";
  const struct {
    const char* name;
    std::string cue;
    std::vector<std::pair<std::string, Bytes>> files;
    const char* entry;  // of the track told apart, as chdman writes it
  } rows[] = {
      {"first track, INDEX 01 late", fileA + "    INDEX 01 00:02:00\r\n", {{"a.bin", a}}, "FRAMES:400 PREGAP:0 PGTYPE:MODE1 "},
      {"first track, INDEX 00 late", fileA + "    INDEX 00 00:01:00\r\n    INDEX 01 00:02:00\r\n", {{"a.bin", a}},
       "FRAMES:400 PREGAP:75 PGTYPE:VMODE1_RAW "},
      {"second file, INDEX 01 late", fileA + "    INDEX 01 00:00:00\r\n" + fileB + "    INDEX 01 00:02:00\r\n",
       {{"a.bin", a}, {"b.bin", b}}, "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:300 PREGAP:0 PGTYPE:MODE1 "},
      {"second file, INDEX 00 late",
       fileA + "    INDEX 01 00:00:00\r\n" + fileB + "    INDEX 00 00:01:00\r\n    INDEX 01 00:02:00\r\n",
       {{"a.bin", a}, {"b.bin", b}}, "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:300 PREGAP:75 PGTYPE:VAUDIO "},
      {"one file, track 2 with INDEX 00 and 01",
       "FILE \"ab.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n"
       "    INDEX 00 00:05:25\r\n    INDEX 01 00:07:25\r\n",
       {{"ab.bin", Joined(a, b)}}, "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:300 PREGAP:150 PGTYPE:VAUDIO "},
      {"PREGAP", fileA + "    INDEX 01 00:00:00\r\n" + fileB + "    PREGAP 00:02:00\r\n    INDEX 01 00:00:00\r\n",
       {{"a.bin", a}, {"b.bin", b}}, "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:300 PREGAP:150 PGTYPE:MODE1 "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir.Path("set"));
    fs::create_directories(dir.Path("set"));
    for (const auto& [name, bytes] : row.files) WriteAll(dir.Path("set/" + name), bytes);
    WriteAll(dir.Path("set/v.cue"), Bytes(row.cue.begin(), row.cue.end()));
    ChdmanCreates(dir.Path("set/v.cue"), dir.Path("c.chd"));
    const Outcome made = RunCli(dir, {"-f", "-q", "--format", "chd", dir.Path("set/v.cue"), "-o", dir.Path("t.chd")});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string ours = MetadataOf(dir.Path("t.chd"));
    EXPECT_EQ(ours, MetadataOf(dir.Path("c.chd")));
    EXPECT_NE(ours.find(row.entry), std::string::npos) << ours;
    EXPECT_EQ(HeaderSha1s(dir.Path("t.chd")).overall, HeaderSha1s(dir.Path("c.chd")).overall);
    EXPECT_EQ(HeaderSha1s(dir.Path("t.chd")).raw, HeaderSha1s(dir.Path("c.chd")).raw);

    // Back: the files, one after another, byte for byte.
    fs::remove_all(dir.Path("back"));
    fs::create_directories(dir.Path("back"));
    const Outcome back = RunCli(dir, {"-d", "-q", dir.Path("t.chd"), "-o", dir.Path("back/v.cue")});
    ASSERT_EQ(back.status, 0) << back.err;
    Bytes restored, held;
    for (const auto& [name, bytes] : row.files) held.insert(held.end(), bytes.begin(), bytes.end());
    std::vector<std::string> bins;
    for (const auto& item : fs::directory_iterator(dir.Path("back")))
      if (item.path().extension() == ".bin") bins.push_back(item.path().string());
    std::sort(bins.begin(), bins.end());
    for (const std::string& bin : bins) {
      const Bytes bytes = ReadAll(bin);
      restored.insert(restored.end(), bytes.begin(), bytes.end());
    }
    EXPECT_TRUE(restored == held) << restored.size() << " bytes restored of " << held.size();

    // --rm: the set goes, and its CHD still gives back every byte of it.
    const Outcome removed = RunCli(dir, {"-f", "-q", "--rm", "--format", "chd", dir.Path("set/v.cue"), "-o", dir.Path("r.chd")});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_FALSE(fs::exists(dir.Path("set/v.cue")));
    for (const auto& [name, bytes] : row.files) EXPECT_FALSE(fs::exists(dir.Path("set/" + name))) << name;
    EXPECT_EQ(HeaderSha1s(dir.Path("r.chd")).raw, HeaderSha1s(dir.Path("c.chd")).raw);
  }
}

// Audio samples of one kind, `frames` sectors of them.
enum class Sound { Silence, Noise, Tone };
Bytes AudioOf(Sound sound, std::uint32_t frames, std::uint32_t seed) {
  Bytes pcm(std::size_t{frames} * cd::kSectorBytes, 0);
  std::mt19937 random(seed);
  for (std::size_t i = 0; sound != Sound::Silence && i + 1 < pcm.size(); i += 2) {
    const int sample = sound == Sound::Noise
                           ? static_cast<int>(random() % 65536) - 32768
                           : static_cast<int>(9000 * std::sin(double(i / 4) * (0.01 + 0.002 * seed))) +
                                 static_cast<int>(random() % 64) - 32;
    pcm[i] = static_cast<std::uint8_t>(sample);
    pcm[i + 1] = static_cast<std::uint8_t>(sample >> 8);
  }
  return pcm;
}

// A disc of eleven tracks, every kind a game's CD has: Form 1 and Form 2
// sectors mixed in a MODE2/2352 track, a MODE1/2048 track, audio of
// silence (hunks stored once), of noise and of tones (FLAC), pregaps in the
// files. Tarvik's CD CHD has chdman's SHA-1s and track entries, chdman
// verifies it, it comes back as the very set, and --rm removes the set once
// its CHD reads back. (No hunk of a CD without subcode is ever stored as it
// is: its 768 zero bytes of subcode pack to a few, more than any codec's
// overhead.)
TEST(CdChd, EveryKindOfTrackHasChdmansChecksums) {
  TempDir dir;
  fs::create_directory(dir.Path("set"));
  std::string cue;
  const auto add = [&](int number, const char* mode, const Bytes& bytes, bool pregap) {
    const std::string name = Format("Many (Track %02d).bin", number);
    WriteAll(dir.Path("set/" + name), bytes);
    cue += "FILE \"" + name + "\" BINARY\r\n" + Format("  TRACK %02d %s\r\n", number, mode) +
           (pregap ? "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n" : "    INDEX 01 00:00:00\r\n");
  };
  Bytes mixed;
  for (std::uint32_t lba = 0; lba < 40; ++lba) {
    const Bytes user(2324, static_cast<std::uint8_t>(lba * 7));
    const Bytes sector = Mode2Sector(user.data(), lba, lba % 2 ? 0x00002000 : 0x00000800);
    mixed.insert(mixed.end(), sector.begin(), sector.end());
  }
  add(1, "MODE2/2352", mixed, false);
  Bytes cooked;
  for (std::uint32_t lba = 0; lba < 40; ++lba) {
    const Bytes user = TestDiscUser(lba);
    cooked.insert(cooked.end(), user.begin(), user.end());
  }
  add(2, "MODE1/2048", cooked, false);
  add(3, "AUDIO", AudioOf(Sound::Silence, 350, 0), true);
  add(4, "AUDIO", Joined(AudioOf(Sound::Silence, 150, 0), AudioOf(Sound::Noise, 100, 1)), true);
  for (int number = 5; number <= 11; ++number)
    add(number, "AUDIO", Joined(AudioOf(Sound::Silence, 150, 0), AudioOf(Sound::Tone, 40, number)), true);
  WriteAll(dir.Path("set/Many.cue"), Bytes(cue.begin(), cue.end()));

  const Outcome made = RunCli(dir, {"-q", "--format", "chd", dir.Path("set/Many.cue"), "-o", dir.Path("many.chd")});
  ASSERT_EQ(made.status, 0) << made.err;
  ChdmanCreates(dir.Path("set/Many.cue"), dir.Path("chdman.chd"));
  const Sha1s ours = HeaderSha1s(dir.Path("many.chd")), theirs = HeaderSha1s(dir.Path("chdman.chd"));
  EXPECT_EQ(ours.raw, theirs.raw);
  EXPECT_EQ(ours.overall, theirs.overall);
  EXPECT_EQ(MetadataOf(dir.Path("many.chd")), MetadataOf(dir.Path("chdman.chd")));
  ExpectChdmanVerifies(dir.Path("many.chd"));
  // Every way a hunk is kept is used.
  const Outcome info = RunCli(dir, {"info", dir.Path("many.chd")});
  for (const char* kept : {" cdlz,", " cdfl,", " references"})
    EXPECT_NE(info.out.find(kept), std::string::npos) << kept << "\n" << info.out;
  for (const char* unused : {" 0 cdlz", " 0 cdfl", " 0 references"})
    EXPECT_EQ(info.out.find(unused), std::string::npos) << unused << "\n" << info.out;

  // Back to the set, every file as it was.
  fs::create_directory(dir.Path("out"));
  const Outcome back = RunCli(dir, {"-d", "-q", dir.Path("many.chd"), "-o", dir.Path("out/Many.cue")});
  ASSERT_EQ(back.status, 0) << back.err;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path("set")))
    EXPECT_TRUE(ReadAll(entry.path().string()) == ReadAll(dir.Path("out/" + entry.path().filename().string())))
        << entry.path().filename();
  // Made again from its own CHD, at another level: the same SHA-1s.
  const Outcome again = RunCli(dir, {"-q", "-2", "--format", "chd", dir.Path("many.chd"), "-o", dir.Path("again.chd")});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(HeaderSha1s(dir.Path("again.chd")).overall, theirs.overall);
  // --rm: the CHD read back gives the set's tracks, and the set goes whole.
  const Outcome moved = RunCli(dir, {"-q", "--rm", "--format", "chd", dir.Path("set/Many.cue"), "-o", dir.Path("moved.chd")});
  ASSERT_EQ(moved.status, 0) << moved.err;
  EXPECT_TRUE(fs::is_empty(dir.Path("set")));
  EXPECT_EQ(HeaderSha1s(dir.Path("moved.chd")).overall, theirs.overall);
}

// An ISO stays a DVD CHD unless --cd asks for a CD CHD, which is what
// chdman createcd makes of it: one MODE1 track of 2048-byte sectors.
TEST(CdChd, AnIsoBecomesACdChdOnlyWhenAsked) {
  TempDir dir;
  WriteTestDisc(dir.Root().string());
  ASSERT_EQ(RunCli(dir, {"-q", "--format", "chd", dir.Path("test.iso"), "-o", dir.Path("dvd.chd")}).status, 0);
  int status = 0;
  EXPECT_NE(ChdmanSays("info -i " + Quoted(dir.Path("dvd.chd")), status).find("Unit Size:    2,048"), std::string::npos);
  const Outcome made = RunCli(dir, {"-q", "--cd", dir.Path("test.iso"), "-o", dir.Path("cd.chd")});
  ASSERT_EQ(made.status, 0) << made.err;
  const Sha1s sha1s = HeaderSha1s(dir.Path("cd.chd"));
  EXPECT_EQ(sha1s.overall, "563874bcc1c8691852904144be2ff373f48f1032");
  EXPECT_EQ(sha1s.raw, "f7e76fb55fc9bd80eccfea82f0a8c4fd49e112ba");
  ExpectChdmanVerifies(dir.Path("cd.chd"));
  const Outcome back = RunCli(dir, {"-d", "-q", dir.Path("cd.chd"), "-o", dir.Path("back.iso")});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(ReadAll(dir.Path("back.iso")) == ReadAll(dir.Path("test.iso")));
  const Outcome refused = RunCli(dir, {"--cd", "--format", "zso", dir.Path("test.iso")});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("--cd writes a CHD: it goes with --format chd"), std::string::npos) << refused.err;
}

// --zstd: a DVD CHD of zstd hunks and a CD CHD of cdzs hunks (audio still
// FLAC), restored by Tarvik to the very image and set, the CD's SHA-1s
// chdman's; each of their zstd hunks decodes with libzstd alone.
TEST(CdChd, ZstdHunksDecodeWithLibzstdAlone) {
  TempDir dir;
  WriteTestDisc(dir.Root().string());
  const Bytes image = MixedImage(400, 21, 4);
  WriteAll(dir.Path("game.iso"), image);
  ASSERT_EQ(RunCli(dir, {"-q", "--zstd", dir.Path("game.iso"), "-o", dir.Path("dvd.chd")}).status, 0);
  ASSERT_EQ(RunCli(dir, {"-q", "--zstd", dir.Path("Test Disc.cue"), "-o", dir.Path("cd.chd")}).status, 0);
  EXPECT_EQ(HeaderSha1s(dir.Path("cd.chd")).overall, "a03e550df7d77ccb5202ab71d99f3be51ff4a6d4");
  ASSERT_EQ(RunCli(dir, {"-d", "-q", dir.Path("dvd.chd"), "-o", dir.Path("back.iso")}).status, 0);
  EXPECT_TRUE(ReadAll(dir.Path("back.iso")) == image);
  fs::create_directory(dir.Path("out"));
  ASSERT_EQ(RunCli(dir, {"-d", "-q", dir.Path("cd.chd"), "-o", dir.Path("out/Test Disc.cue")}).status, 0);
  EXPECT_TRUE(ReadAll(dir.Path("out/Test Disc (Track 2).bin")) == ReadAll(dir.Path("Test Disc (Track 2).bin")));

  // Hunk by hunk: the DVD's as the image holds them; the CD's sectors (sync
  // and parity of the frames its bitmap names left out) and zero subcode.
  const Bytes frames = ReadAll(dir.Path("Test Disc (Track 1).bin"));
  for (const char* name : {"dvd.chd", "cd.chd"}) {
    SCOPED_TRACE(name);
    const bool cd = std::string(name) == "cd.chd";
    const Bytes bytes = ReadAll(dir.Path(name));
    File file = File::OpenRead(dir.Path(name));
    chd::ChdReader reader(file);
    ASSERT_EQ(reader.Open(), chd::OpenResult::Ok);
    const std::uint32_t hunkBytes = reader.Head().hunkBytes;
    EXPECT_EQ(reader.Head().codecs[0], cd ? chd::kCdZstd : chd::kZstd);
    int decoded = 0;
    for (std::uint64_t i = 0; i < reader.HunkCount(); ++i) {
      const chd::MapEntry& entry = reader.Entry(i);
      if (entry.type != 0) continue;
      const std::uint8_t* payload = bytes.data() + entry.offset;
      Bytes out(hunkBytes);
      if (!cd) {
        ASSERT_EQ(ZSTD_decompress(out.data(), out.size(), payload, entry.length), hunkBytes);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), image.begin() + i * hunkBytes)) << "hunk " << i;
      } else {
        const std::size_t base = std::size_t{payload[1]} << 8 | payload[2];
        ASSERT_EQ(ZSTD_decompress(out.data(), 8 * 2352, payload + 3, base), 8u * 2352);
        Bytes subcode(8 * 96, 1);
        ASSERT_EQ(ZSTD_decompress(subcode.data(), subcode.size(), payload + 3 + base, entry.length - 3 - base),
                  subcode.size());
        EXPECT_TRUE(std::all_of(subcode.begin(), subcode.end(), [](std::uint8_t b) { return b == 0; }));
        // The data track's sectors, their user data as the track file holds it.
        for (std::uint64_t f = 0; f < 8 && i * 8 + f < 303; ++f) {
          EXPECT_EQ(payload[0] >> f & 1, 1) << "frame " << i * 8 + f;
          EXPECT_TRUE(std::equal(out.begin() + f * 2352 + 12, out.begin() + f * 2352 + 2076,
                                 frames.begin() + (i * 8 + f) * 2352 + 12));
        }
      }
      ++decoded;
    }
    EXPECT_GT(decoded, 10);
  }
}

// A batch that writes the CHDs of a game's three discs writes one .m3u that
// names them in order; --no-m3u writes none; other games get none; a
// playlist of the user's is replaced only with -f.
TEST(CdChd, AGamesDiscsAreListedInAPlaylist) {
  TempDir dir;
  WriteTestDisc(dir.Root().string());
  fs::create_directory(dir.Path("games"));
  for (const char* name : {"Game (Europe) (Disc 3)", "Game (Europe) (Disc 1)", "Game (Europe) (Disc 2)", "Other"}) {
    for (const char* track : {"1", "2"})
      fs::copy_file(dir.Path(std::string("Test Disc (Track ") + track + ").bin"),
                    dir.Path(std::string("games/") + name + " (Track " + track + ").bin"));
    std::string sheet = Slurp(dir.Path("Test Disc.cue"));
    for (std::size_t at; (at = sheet.find("Test Disc")) != std::string::npos;) sheet.replace(at, 9, name);
    WriteAll(dir.Path(std::string("games/") + name + ".cue"), Bytes(sheet.begin(), sheet.end()));
  }
  const Outcome none = RunCli(dir, {"--format", "chd", "--no-m3u", dir.Path("games"), "-o", dir.Path("plain")});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_FALSE(fs::exists(dir.Path("plain/Game (Europe).m3u")));
  const Outcome made = RunCli(dir, {"--format", "chd", dir.Path("games"), "-o", dir.Path("chd")});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.out.find("Game (Europe).m3u lists 3 discs"), std::string::npos) << made.out;
  EXPECT_EQ(Slurp(dir.Path("chd/Game (Europe).m3u")),
            "Game (Europe) (Disc 1).chd\nGame (Europe) (Disc 2).chd\nGame (Europe) (Disc 3).chd\n");
  std::size_t playlists = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path("chd")))
    playlists += entry.path().extension() == ".m3u";
  EXPECT_EQ(playlists, 1u);
  // A playlist of the user's that says something else is kept, unless -f.
  WriteAll(dir.Path("plain/Game (Europe).m3u"), Bytes{'m', 'i', 'n', 'e', '\n'});
  fs::remove(dir.Path("plain/Game (Europe) (Disc 2).chd"));
  const Outcome kept = RunCli(dir, {"--format", "chd", "--skip-existing", dir.Path("games"), "-o", dir.Path("plain")});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_NE(kept.err.find("Game (Europe).m3u: left as it is: it lists other files than the game's discs here (-f "
                          "replaces it)"),
            std::string::npos)
      << kept.err;
  EXPECT_EQ(Slurp(dir.Path("plain/Game (Europe).m3u")), "mine\n");
  ASSERT_EQ(RunCli(dir, {"-q", "-f", "--format", "chd", dir.Path("games"), "-o", dir.Path("plain")}).status, 0);
  EXPECT_EQ(Slurp(dir.Path("plain/Game (Europe).m3u")), Slurp(dir.Path("chd/Game (Europe).m3u")));

  // A game's discs in three formats: each in the playlist, once, in disc
  // order (the set whose CHD is written now, by its CHD).
  fs::create_directory(dir.Path("mixed"));
  WriteAll(dir.Path("mixed/Mix (Disc 2).iso"), MixedImage(20, 5));
  ASSERT_EQ(RunCli(dir, {"-q", dir.Path("mixed/Mix (Disc 2).iso"), "-o", dir.Path("mixed/Mix (Disc 1).cso")}).status, 0);
  for (const char* track : {"1", "2"})
    fs::copy_file(dir.Path(std::string("Test Disc (Track ") + track + ").bin"),
                  dir.Path(std::string("mixed/Test Disc (Track ") + track + ").bin"));
  fs::copy_file(dir.Path("Test Disc.cue"), dir.Path("mixed/Mix (Disc 3).cue"));
  const Outcome mixed = RunCli(dir, {"--format", "chd", dir.Path("mixed/Mix (Disc 3).cue")});
  ASSERT_EQ(mixed.status, 0) << mixed.err;
  EXPECT_NE(mixed.out.find("Mix.m3u lists 3 discs"), std::string::npos) << mixed.out;
  EXPECT_EQ(Slurp(dir.Path("mixed/Mix.m3u")), "Mix (Disc 1).cso\nMix (Disc 2).iso\nMix (Disc 3).chd\n");
}

// What is in a folder, names sorted.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Waits until the verbose run has logged `words`.
void AwaitLog(const TempDir& dir, const std::string& words) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Slurp(dir.Path("stderr")).find(words) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A run that cannot finish (a track file cut short under it, a signal, a
// full disk) leaves no CHD and nothing half-written, and the set as it was.
TEST(CdChd, ARunThatCannotFinishLeavesNothing) {
  TempDir dir;
  fs::create_directory(dir.Path("set"));
  WriteTestDisc(dir.Root().string());
  fs::copy_file(dir.Path("Test Disc (Track 1).bin"), dir.Path("set/Game (Track 1).bin"));
  WriteAll(dir.Path("set/Game (Track 2).bin"), AudioOf(Sound::Tone, 12000, 3));
  const std::string sheet =
      "FILE \"Game (Track 1).bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
      "FILE \"Game (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n";
  WriteAll(dir.Path("set/Game.cue"), Bytes(sheet.begin(), sheet.end()));
  const std::string audio = dir.Path("set/Game (Track 2).bin");
  const std::string audioSha1 = Sha1Hex(ReadAll(audio));
  const std::vector<std::string> set = Listing(dir.Path("set"));
  fs::create_directory(dir.Path("out"));

  {
    SCOPED_TRACE("a signal");
    if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
    // SIGTERM as the run reads its audio track's third stretch.
    const Outcome o = Finish(dir, StartCliTracedAt(dir, {"-v", "-T", "1", "--format", "chd", dir.Path("set/Game.cue"), "-o",
                                                         dir.Path("out/Game.chd")},
                                                   audio, 3, "signal=SIGTERM"));
    EXPECT_EQ(o.status, 143) << o.err;
    EXPECT_TRUE(Listing(dir.Path("out")).empty());
    EXPECT_EQ(Listing(dir.Path("set")), set);
    EXPECT_EQ(Sha1Hex(ReadAll(audio)), audioSha1);
  }
  {
    SCOPED_TRACE("a track file cut short while it is read");
    fs::remove(dir.Path("stderr"));
    // Its audio track's third stretch held back three seconds: the file is
    // cut once the run has begun to write, long before it reads that far.
    const pid_t pid = StartCliTracedAt(dir, {"-v", "-T", "1", "--format", "chd", dir.Path("set/Game.cue"), "-o",
                                             dir.Path("out/Game.chd")},
                                       audio, 3, "delay_enter=3000000");
    AwaitLog(dir, "compress   1%");
    fs::resize_file(audio, 2352 * 6000);
    const Outcome o = Finish(dir, pid);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(Listing(dir.Path("out")).empty());
    EXPECT_EQ(Listing(dir.Path("set")), set);
  }
  {
    SCOPED_TRACE("a full disk");
    WriteAll(audio, AudioOf(Sound::Noise, 3000, 4));  // stored as it is: 7 MB
    fs::create_directory(dir.Path("small"));
    int status = -1;
    Shell("mount -t tmpfs -o size=1m tmpfs " + Quoted(dir.Path("small")), status);
    if (status != 0) GTEST_SKIP() << "no file system can be mounted here (needs root)";
    const Outcome o = RunCli(dir, {"-q", "--format", "chd", dir.Path("set/Game.cue"), "-o", dir.Path("small/Game.chd")});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(Listing(dir.Path("small")).empty());
    EXPECT_EQ(Listing(dir.Path("set")), set);
    Shell("umount " + Quoted(dir.Path("small")), status);
  }
}

}  // namespace
