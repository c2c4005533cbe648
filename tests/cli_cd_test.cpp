// CD images through tarvik-cli as a user runs it: CUE/BIN sets and chdman's
// CD CHDs restored to the very files they were made of, a CD of one data
// track made into every other format, checksums and disc lists track by
// track, and hostile sheets and damaged CD CHDs told in one line each.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cd_fixtures.h"
#include "cli_runner.h"
#include "core/formats/chd_layout.h"
#include "core/formats/chd_reader.h"
#include "core/run_text.h"
#include "platform/file.h"
#include "test_support.h"

namespace {

using namespace tarvik;
using namespace tarvik::test;
namespace fs = std::filesystem;

const char* const kTrack1 = "7dc1c3b43c7da3b628a53ae4597ec23ba1ecadd4";
const char* const kTrack2 = "b6746095172f1a01b668058d2aea7c170a62810e";
const char* const kSheet = "8697f2b7a011c3da696070d06359950ff40d0621";

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// chdman createcd of `input` into `output` with `options`; verified by chdman.
void Chdman(const std::string& options, const std::string& input, const std::string& output) {
  int status = 0;
  Shell("chdman createcd -f " + options + " -i " + Quoted(input) + " -o " + Quoted(output) + " 2>&1", status);
  ASSERT_EQ(status, 0) << "chdman createcd " << options << " " << input;
}

// chdman's CD CHDs of the two-track disc and of a PS2-like disc of one
// MODE2/2352 track, whatever their codecs and hunk size, become the set they
// were made of, byte for byte and sheet included; verify proves their SHA-1;
// chdman's own single .bin is the tracks together.
TEST(CdCli, ChdmanCdChdsRestoreToTheirSet) {
  TempDir dir;
  WriteTestDisc(dir.Root().string());
  WriteMode2Disc(dir.Root().string(), "Game", 200);
  const struct {
    const char* name;
    const char* options;
  } rows[] = {{"default codecs", ""}, {"cdzl", "-c cdzl"}, {"cdfl", "-c cdfl"}, {"27-frame hunks", "-hs 66096"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* folder : {"out", "game-out"}) {
      fs::remove_all(dir.Path(folder));
      fs::create_directory(dir.Path(folder));
    }
    Chdman(row.options, dir.Path("Test Disc.cue"), dir.Path("disc.chd"));
    const Outcome verified = RunCli(dir, {"verify", dir.Path("disc.chd")});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.out.find("sound, "), std::string::npos);
    EXPECT_NE(verified.out.find("the image's SHA-1 checked"), std::string::npos);
    for (const char* threads : {"1", "2"}) {
      const Outcome restored =
          RunCli(dir, {"-d", "-f", "-q", "--threads", threads, dir.Path("disc.chd"), "-o", dir.Path("out/Test Disc.cue")});
      ASSERT_EQ(restored.status, 0) << restored.err;
      EXPECT_EQ(Sha1Hex(ReadAll(dir.Path("out/Test Disc (Track 1).bin"))), kTrack1);
      EXPECT_EQ(Sha1Hex(ReadAll(dir.Path("out/Test Disc (Track 2).bin"))), kTrack2);
      EXPECT_EQ(Sha1Hex(ReadAll(dir.Path("out/Test Disc.cue"))), kSheet);
    }
    int status = 0;
    Shell("chdman extractcd -f -i " + Quoted(dir.Path("disc.chd")) + " -o " + Quoted(dir.Path("chdman.cue")) + " 2>&1",
          status);
    ASSERT_EQ(status, 0);
    Bytes both = ReadAll(dir.Path("out/Test Disc (Track 1).bin"));
    const Bytes second = ReadAll(dir.Path("out/Test Disc (Track 2).bin"));
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_TRUE(ReadAll(dir.Path("chdman.bin")) == both);

    Chdman(row.options, dir.Path("Game.cue"), dir.Path("game.chd"));
    const Outcome game = RunCli(dir, {"-d", "-f", "-q", dir.Path("game.chd"), "-o", dir.Path("game-out/Game.cue")});
    ASSERT_EQ(game.status, 0) << game.err;
    EXPECT_TRUE(ReadAll(dir.Path("game-out/Game.bin")) == ReadAll(dir.Path("Game.bin")));
    EXPECT_TRUE(ReadAll(dir.Path("game-out/Game.cue")) == ReadAll(dir.Path("Game.cue")));
  }
  // Nothing but the set is left in the folder: no file written aside stays.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path("out"))) ++files;
  EXPECT_EQ(files, 3u);
}

// A CD of one data track (a PS2 game's Form 1 track, the CD CHD of an ISO),
// as a CHD or as its set read directly, becomes an ISO of its user data, a
// CSO and ZSO that restore to it, and a CHD that chdman verifies: a CD CHD
// of raw sectors, a DVD CHD of 2048-byte ones. A CD with an audio track is
// refused for all but CHD, nothing written.
TEST(CdCli, OneDataTrackBecomesEveryFormat) {
  TempDir dir;
  WriteTestDisc(dir.Root().string());
  WriteMode2Disc(dir.Root().string(), "Game", 200);
  Chdman("", dir.Path("Game.cue"), dir.Path("game.chd"));
  Chdman("", dir.Path("test.iso"), dir.Path("iso.chd"));
  const struct {
    const char* source;
    const char* iso;
  } rows[] = {{"game.chd", "Game.iso"}, {"Game.cue", "Game.iso"}, {"iso.chd", "test.iso"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source);
    const Bytes expected = ReadAll(dir.Path(row.iso));
    const Outcome iso = RunCli(dir, {"-d", "-f", "-q", dir.Path(row.source), "-o", dir.Path("out.iso")});
    ASSERT_EQ(iso.status, 0) << iso.err;
    EXPECT_TRUE(ReadAll(dir.Path("out.iso")) == expected);
    for (const char* format : {"cso", "zso", "chd"}) {
      SCOPED_TRACE(format);
      const std::string packed = dir.Path(std::string("out.") + format);
      const Outcome made = RunCli(dir, {"-f", "-q", "--format", format, dir.Path(row.source), "-o", packed});
      ASSERT_EQ(made.status, 0) << made.err;
      ASSERT_EQ(RunCli(dir, {"-d", "-f", "-q", packed, "-o", dir.Path("back.iso")}).status, 0);
      EXPECT_TRUE(ReadAll(dir.Path("back.iso")) == expected);
    }
    // Raw sectors stay a CD's: a CHD of them is a CD CHD, not a DVD one.
    int status = 0;
    const std::string info = Shell("chdman info -i " + Quoted(dir.Path("out.chd")) + " 2>&1", status);
    EXPECT_NE(info.find(std::string(row.iso) == "Game.iso" ? "Unit Size:    2,448" : "Unit Size:    2,048"),
              std::string::npos)
        << info;
    const std::string checked = Shell("chdman verify -i " + Quoted(dir.Path("out.chd")) + " 2>&1", status);
    EXPECT_EQ(status, 0) << checked;
  }
  Chdman("", dir.Path("Test Disc.cue"), dir.Path("disc.chd"));
  for (const char* source : {"disc.chd", "Test Disc.cue"}) {
    SCOPED_TRACE(source);
    const Outcome refused = RunCli(dir, {"--format", "zso", dir.Path(source), "-o", dir.Path("two.zso")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("it has 2 tracks, audio among them, and an ISO holds one data track; it can become a "
                               "CUE/BIN set (--format cue) or a CD CHD (--format chd); nothing was written"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(dir.Path("two.zso")));
  }
  // Given no format, such a CD compresses as it can: into a CD CHD, with
  // chdman's checksums, in the command line as in the window.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"compress", "-q", dir.Path("Test Disc.cue")},
                                               std::vector<std::string>{"-q", "-f", dir.Path("Test Disc.cue")}}) {
    SCOPED_TRACE(args[0]);
    const Outcome made = RunCli(dir, args);
    ASSERT_EQ(made.status, 0) << made.err;
    const Bytes ours = ReadAll(dir.Path("Test Disc.chd")), theirs = ReadAll(dir.Path("disc.chd"));
    ASSERT_GE(ours.size(), 124u);
    EXPECT_TRUE(std::equal(ours.begin() + 64, ours.begin() + 104, theirs.begin() + 64));  // raw and overall SHA-1
    EXPECT_FALSE(fs::exists(dir.Path("Test Disc.cso")));
  }
}

// A set read directly gives what its CHD gives: the same checksums track by
// track, the same match in a disc list, and the same bad dump named by its
// track.
TEST(CdCli, SetAndItsChdCheckAlike) {
  TempDir dir;
  WriteTestDisc(dir.Root().string());
  Chdman("", dir.Path("Test Disc.cue"), dir.Path("disc.chd"));
  const std::string list =
      "<?xml version=\"1.0\"?>\n<datafile><header><name>CDs</name></header>\n"
      "<game name=\"Test Disc\"><rom name=\"Test Disc (Track 1).bin\" size=\"712656\" sha1=\"" + std::string(kTrack1) +
      "\"/><rom name=\"Test Disc (Track 2).bin\" size=\"1060752\" sha1=\"TRACK2\"/>"
      "<rom name=\"Test Disc.cue\" size=\"188\" sha1=\"" + kSheet + "\"/></game>\n</datafile>\n";
  const auto withTrack2 = [&](const std::string& sha1) {
    std::string text = list;
    text.replace(text.find("TRACK2"), 6, sha1);
    return Bytes(text.begin(), text.end());
  };
  WriteAll(dir.Path("good.dat"), withTrack2(kTrack2));
  WriteAll(dir.Path("bad.dat"), withTrack2("0000000000000000000000000000000000000000"));
  std::string hashes;
  for (const char* source : {"disc.chd", "Test Disc.cue"}) {
    SCOPED_TRACE(source);
    const Outcome hashed = RunCli(dir, {"verify", "--hash", dir.Path(source)});
    ASSERT_EQ(hashed.status, 0) << hashed.err;
    const std::string lines = hashed.out.substr(hashed.out.find('\n') + 1);
    EXPECT_NE(lines.find(std::string("  track 1  712656 bytes\n  CRC32  b023b517\n")), std::string::npos) << lines;
    EXPECT_NE(lines.find(std::string("  SHA-1  ") + kTrack2), std::string::npos);
    EXPECT_NE(lines.find("  all tracks  1773408 bytes\n"), std::string::npos);
    EXPECT_NE(lines.find("78aa6e9e3c0a328e8ca7da9f6d6d5fff7b4a27b7"), std::string::npos);
    if (hashes.empty()) hashes = lines;
    EXPECT_EQ(lines, hashes);
    const Outcome good = RunCli(dir, {"verify", "--dat", dir.Path("good.dat"), dir.Path(source)});
    EXPECT_EQ(good.status, 0);
    EXPECT_NE(good.out.find(": matches: Test Disc (2 tracks)"), std::string::npos) << good.out;
    const Outcome bad = RunCli(dir, {"verify", "--dat", dir.Path("bad.dat"), dir.Path(source)});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find(": differs from Test Disc: track 2 is not the good dump's Test Disc (Track 2).bin"),
              std::string::npos)
        << bad.out;
  }
}

// A disc of ten tracks or more names its track files with two digits, and
// a CHD's older track list (CHTR, no gaps) reads as tracks without gaps.
TEST(CdCli, ManyTracksAndOlderTrackLists) {
  TempDir dir;
  std::string sheet;
  std::vector<Bytes> tracks;
  for (int t = 1; t <= 11; ++t) {
    Bytes track;
    for (std::uint32_t f = 0; f < 5; ++f) {
      Bytes sector(2352, static_cast<std::uint8_t>(t * 16 + f));
      if (t == 1) sector = Mode1Sector(TestDiscUser(f).data(), f);
      track.insert(track.end(), sector.begin(), sector.end());
    }
    const std::string name = tarvik::Format("in %d.bin", t);
    WriteAll(dir.Path(name), track);
    tracks.push_back(track);
    sheet += tarvik::Format("FILE \"%s\" BINARY\r\n  TRACK %02d %s\r\n    INDEX 01 00:00:00\r\n", name.c_str(), t,
                            t == 1 ? "MODE1/2352" : "AUDIO");
  }
  WriteAll(dir.Path("in.cue"), Bytes(sheet.begin(), sheet.end()));
  fs::create_directory(dir.Path("out"));
  const Outcome restored = RunCli(dir, {"-d", "-q", dir.Path("in.cue"), "-o", dir.Path("out/Many.cue")});
  ASSERT_EQ(restored.status, 0) << restored.err;
  std::string expected;
  for (int t = 1; t <= 11; ++t) {
    const std::string name = tarvik::Format("Many (Track %02d).bin", t);
    EXPECT_TRUE(ReadAll(dir.Path("out/" + name)) == tracks[static_cast<std::size_t>(t - 1)]) << name;
    expected += tarvik::Format("FILE \"%s\" BINARY\r\n  TRACK %02d %s\r\n    INDEX 01 00:00:00\r\n", name.c_str(), t,
                               t == 1 ? "MODE1/2352" : "AUDIO");
  }
  EXPECT_TRUE(ReadAll(dir.Path("out/Many.cue")) == Bytes(expected.begin(), expected.end()));

  // The two-track disc's CHD with its list rewritten as CHTR entries (the
  // overall SHA-1 made to fit): track 2's pregap is then its first frames.
  WriteTestDisc(dir.Root().string());
  Chdman("", dir.Path("Test Disc.cue"), dir.Path("disc.chd"));
  Bytes older = ReadAll(dir.Path("disc.chd"));
  std::vector<chd::MetadataChecksum> sums;
  for (std::size_t entry : {std::size_t{124}, static_cast<std::size_t>(BE(older, 124 + 8, 8))}) {
    std::copy_n("CHTR", 4, older.begin() + static_cast<std::ptrdiff_t>(entry));
    sums.push_back({chd::FourCC("CHTR"), chd::Sha1::Of(older.data() + entry + 16, BE(older, entry + 5, 3))});
  }
  chd::Sha1Digest raw{};
  std::copy_n(older.begin() + 64, 20, raw.begin());
  const chd::Sha1Digest overall = chd::OverallSha1(raw, sums);
  std::copy(overall.begin(), overall.end(), older.begin() + 84);
  WriteAll(dir.Path("older.chd"), older);
  const Outcome info = RunCli(dir, {"info", dir.Path("older.chd")});
  EXPECT_NE(info.out.find("  track 2        AUDIO, 451 frames, pregap 0, postgap 0\n"), std::string::npos) << info.out;
  const Outcome back = RunCli(dir, {"-d", "-q", dir.Path("older.chd"), "-o", dir.Path("out/Older.cue")});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(Sha1Hex(ReadAll(dir.Path("out/Older (Track 2).bin"))), kTrack2);
}

// Sheets as users have them: what they say is read (lower case, a last line
// without its newline), what cannot be read is told with the sheet's line,
// and nothing is written for it.
TEST(CdCli, SheetsAreReadOrToldByLine) {
  TempDir dir;
  WriteTestDisc(dir.Root().string());
  fs::create_directory(dir.Path("elsewhere"));
  fs::copy_file(dir.Path("Test Disc (Track 1).bin"), dir.Path("elsewhere/t.bin"));
  fs::create_symlink("loop.bin", dir.Path("loop.bin"));
  WriteAll(dir.Path("odd.bin"), Bytes(2352 * 3 + 100, 0));
  fs::create_directory(dir.Path("out"));
  const std::string restoredSheet =
      "FILE \"x (Track 1).bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
      "FILE \"x (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n";
  const std::string track1 = "FILE \"Test Disc (Track 1).bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n";
  const std::string file2 = "FILE \"Test Disc (Track 2).bin\" BINARY\r\n";
  const struct {
    const char* name;
    std::string sheet;
    const char* told;  // null: read as the test disc
  } rows[] = {
      {"lower case, LF, bare names", "file \"Test Disc (Track 1).bin\" binary\n track 1 mode1/2352\n index 1 00:00:00\n"
                                     "file \"Test Disc (Track 2).bin\" binary\n track 2 audio\n index 0 00:00:00\n"
                                     " index 1 00:02:00\n", nullptr},
      {"no newline at the end", track1 + file2 + "  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00",
       nullptr},
      {"lines a CHD does not keep", "REM DISCID 1234\r\nCATALOG 0000000000000\r\n" + track1 + file2 +
                                        "  TRACK 02 AUDIO\r\n    FLAGS DCP\r\n    ISRC ABCDE1234567\r\n"
                                        "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n", nullptr},
      {"GD-ROM", "REM SINGLE-DENSITY AREA\r\n" + track1 + "REM HIGH-DENSITY AREA\r\n",
       "it describes a GD-ROM (a Dreamcast disc), which Tarvik does not read"},
      {"CD+G", "FILE \"Test Disc (Track 1).bin\" BINARY\r\n  TRACK 01 CDG\r\n    INDEX 01 00:00:00\r\n",
       "line 2: track 01 is a CD+G track, whose subcode a CUE/BIN set does not hold"},
      {"WAVE", track1 + "FILE \"a.wav\" WAVE\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n",
       "line 4: its file a.wav is of type WAVE, which Tarvik does not read (only BINARY files of raw sectors)"},
      {"missing file", "FILE \"gone.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n",
       "line 2: its file gone.bin cannot be read: "},
      {"not whole sectors", "FILE \"odd.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n",
       "line 2: its file odd.bin is 7156 bytes, not whole 2352-byte sectors"},
      {"out of order", track1 + file2 + "  TRACK 03 AUDIO\r\n    INDEX 01 00:00:00\r\n",
       "line 5: track 03 is out of order: track 2 comes next"},
      {"no INDEX 01", track1 + file2 + "  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n", "line 5: track 2 has no INDEX 01"},
      {"backwards", track1 + file2 + "  TRACK 02 AUDIO\r\n    INDEX 00 00:02:00\r\n    INDEX 01 00:01:00\r\n",
       "line 7: track 2's index 01 comes before its index 00"},
      {"another folder", "FILE \"../x/t.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n",
       "line 2: its file ../x/t.bin is not in the sheet's folder"},
      {"a link in a loop", "FILE \"loop.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n",
       "line 2: its file loop.bin cannot be read: "},
      {"a bad time", track1 + file2 + "  TRACK 02 AUDIO\r\n    INDEX 01 00:60:00\r\n",
       "line 6: a time is mm:ss:ff (seconds below 60, frames below 75), not 00:60:00"},
      {"a FILE with no track", track1 + "FILE \"odd.bin\" BINARY\r\n" + file2 +
                                   "  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n",
       "line 4: its file odd.bin has no track"},
      {"a FILE with no track at the end", track1 + file2 + "  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n"
                                          "    INDEX 01 00:02:00\r\nFILE \"odd.bin\" BINARY\r\n",
       "line 8: its file odd.bin has no track"},
      // Longer than the first look at a file takes, shorter than the most a sheet may be.
      {"40 KiB of comments", track1 + file2 + "  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n" +
                                 std::string(40 * 1024, ' ').replace(0, 4, "REM ") + "\r\n", nullptr},
      {"over 64 KiB", track1 + file2 + "  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n" +
                          std::string(64 * 1024, ' ').replace(0, 4, "REM ") + "\r\n",
       "is larger than any CUE sheet"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteAll(dir.Path("x.cue"), Bytes(row.sheet.begin(), row.sheet.end()));
    const Outcome hashed = RunCli(dir, {"verify", "--hash", dir.Path("x.cue")});
    const Outcome restored = RunCli(dir, {"-d", "-f", dir.Path("x.cue"), "-o", dir.Path("out/x.cue")});
    if (!row.told) {
      EXPECT_EQ(hashed.status, 0) << hashed.err;
      EXPECT_NE(hashed.out.find("78aa6e9e3c0a328e8ca7da9f6d6d5fff7b4a27b7"), std::string::npos);
      EXPECT_EQ(restored.status, 0) << restored.err;
      EXPECT_TRUE(ReadAll(dir.Path("out/x.cue")) == Bytes(restoredSheet.begin(), restoredSheet.end()));
      EXPECT_EQ(Sha1Hex(ReadAll(dir.Path("out/x (Track 2).bin"))), kTrack2);
      fs::remove(dir.Path("out/x.cue"));
      continue;
    }
    EXPECT_EQ(hashed.status, 1);
    EXPECT_EQ(hashed.err.rfind("tarvik-cli: " + dir.Path("x.cue") + ": " + row.told, 0), 0u) << hashed.err;
    EXPECT_EQ(restored.status, 1);
    EXPECT_NE(restored.err.find(row.told), std::string::npos) << restored.err;
    EXPECT_FALSE(fs::exists(dir.Path("out/x.cue")));
  }
}

// Damaged CD CHDs: each told in one line, nothing written for it.
TEST(CdCli, DamagedCdChdsAreTold) {
  TempDir dir;
  WriteTestDisc(dir.Root().string());
  Chdman("", dir.Path("Test Disc.cue"), dir.Path("disc.chd"));
  Chdman("-c cdfl", dir.Path("Test Disc.cue"), dir.Path("flac.chd"));
  Chdman("", dir.Path("test.iso"), dir.Path("iso.chd"));
  const auto entryOf = [&](const std::string& name, std::uint64_t hunk) {
    File file = File::OpenRead(dir.Path(name));
    chd::ChdReader reader(file);
    EXPECT_EQ(reader.Open(), chd::OpenResult::Ok);
    return reader.Entry(hunk);
  };
  const Bytes disc = ReadAll(dir.Path("disc.chd"));
  Bytes changedLzma = disc;
  changedLzma[entryOf("disc.chd", 3).offset + 10] ^= 0x10;  // inside a cdlz hunk's sectors
  // A frame marked as stripped of sync and parity that was not: the rebuilt
  // frame no longer matches the hunk's CRC.
  Bytes wrongBitmap = ReadAll(dir.Path("iso.chd"));
  const chd::MapEntry isoHunk = entryOf("iso.chd", 2);
  ASSERT_EQ(wrongBitmap[isoHunk.offset], 0);
  wrongBitmap[isoHunk.offset] = 0x01;
  Bytes cutFlac = ReadAll(dir.Path("flac.chd"));
  const chd::MapEntry flacHunk = entryOf("flac.chd", 70);
  ASSERT_LT(flacHunk.type, chd::kStored);
  std::fill_n(cutFlac.begin() + static_cast<std::ptrdiff_t>(flacHunk.offset + flacHunk.length / 2),
              flacHunk.length / 2, 0);
  // Track 1 made longer than the image, with the overall SHA-1 made to fit.
  Bytes tooLong = disc;
  const std::string frames = "FRAMES:303 ";
  auto at = std::search(tooLong.begin() + 140, tooLong.begin() + 240, frames.begin(), frames.end());
  ASSERT_NE(at, tooLong.begin() + 240);
  std::copy_n("FRAMES:903 ", 11, at);
  {
    std::vector<chd::MetadataChecksum> sums;
    for (std::size_t entry : {std::size_t{124}, static_cast<std::size_t>(BE(tooLong, 124 + 8, 8))}) {
      const std::size_t length = BE(tooLong, entry + 5, 3);
      sums.push_back({chd::FourCC("CHT2"), chd::Sha1::Of(tooLong.data() + entry + 16, length)});
    }
    chd::Sha1Digest raw{};
    std::copy_n(tooLong.begin() + 64, 20, raw.begin());
    const chd::Sha1Digest overall = chd::OverallSha1(raw, sums);
    std::copy(overall.begin(), overall.end(), tooLong.begin() + 84);
  }
  Bytes gdrom = disc;
  std::copy_n("CHGD", 4, gdrom.begin() + 124);
  const struct {
    const char* name;
    const Bytes& file;
    const char* told;
  } rows[] = {
      {"a changed cdlz hunk", changedLzma, "block 3: its cdlz data does not decode to one hunk"},
      {"a wrong ECC bitmap", wrongBitmap, "block 2: its bytes do not match its checksum"},
      {"a cdfl stream cut short", cutFlac, "block 70: its cdfl data does not decode to one hunk"},
      {"frames past the image", tooLong, "its track list holds 1356 frames, more than the 756 of its image"},
      {"GD-ROM", gdrom, "is a GD-ROM image (a Dreamcast disc), which Tarvik does not read"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteAll(dir.Path("bad.chd"), row.file);
    const Outcome checked = RunCli(dir, {"verify", dir.Path("bad.chd")});
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE((checked.out + checked.err).find(row.told), std::string::npos) << checked.out << checked.err;
    const Outcome restored = RunCli(dir, {"-d", "-f", dir.Path("bad.chd"), "-o", dir.Path("out.cue")});
    EXPECT_EQ(restored.status, 1);
    EXPECT_FALSE(fs::exists(dir.Path("out.cue")));
    EXPECT_FALSE(fs::exists(dir.Path("out (Track 1).bin")));
  }
}

}  // namespace
