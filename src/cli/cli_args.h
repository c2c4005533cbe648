// The command line of tarvik-cli.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/formats/format_registry.h"
#include "core/reader_profile.h"

namespace tarvik::cli {

// Auto: no command word; each source converts the way its content asks.
enum class Command { Compress, Decompress, Auto, Info, Verify, Help, Version };
enum class Verbosity { Quiet, Normal, Verbose };

// What the user asked for; where a batch stands is kept apart from this.
struct Arguments {
  Command command = Command::Help;
  std::int32_t level = 9;
  unsigned threads = 0;      // 0: one per core
  bool force = false;        // replace existing destinations
  bool skipExisting = false; // a batch that skips existing destinations still exits 0
  bool keepPartial = false;  // keep what was written when a run does not complete
  bool verify = false;       // compress: verify the file before it is put in place
  bool removeSource = false; // --rm: remove each source once its destination restores to its image
  bool sync = false;         // --sync: each destination on the disk before its run says it completed
  bool json = false;         // info, verify: one JSON object per file
  bool hash = false;         // the image's CRC32, MD5 and SHA-1
  std::vector<std::string> dats;  // verify: disc lists to look each image up in
  std::string missingDat;    // verify --missing: where the games no image matched are listed
  bool useCache = true;      // verify --dat: images unchanged since they proved sound are not read again
  bool rename = false;       // verify --rename: each matched image named as its list names it
  bool dryRun = false;       // -n: what --rename would do, done not
  bool listDiscs = false;    // verify --m3u: NAME.m3u beside the discs of a game of several
  bool toStdout = false;     // -c: write the (one) destination to standard output
  std::optional<ContainerKind> format;  // compress: --format; otherwise from the destination's name
  bool cueSet = false;       // --format cue: a CD restored as a CUE/BIN set
  bool cdChd = false;        // --cd: an image of 2048-byte sectors as a CD CHD
  bool zstd = false;         // --zstd: CHD hunks in zstd
  std::uint32_t blockBytes = 0;  // --block: 0 for the format's own
  const ReaderProfile* profile = nullptr;  // --for: the reader the files are for
  bool m3u = true;           // a batch's CHDs of a game's discs listed in NAME.m3u
  bool recursive = false;    // folders: their subfolders too
  std::string outDir;        // -o DIR; empty: beside each source
  Verbosity verbosity = Verbosity::Normal;
  std::vector<std::string> paths;
};

// Thrown for a command line that cannot be run; the text is one line.
struct UsageError {
  std::string message;
};

Arguments ParseArguments(const std::vector<std::string>& args);

extern const char* const kUsageText;

}  // namespace tarvik::cli
