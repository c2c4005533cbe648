// Fuzz targets: every entry point that reads a compressed image, on
// arbitrary bytes. One source, built once per entry point (TARVIK_FUZZ_ENTRY):
//   decompress  the decompression run, to /dev/null
//   info        what info reports, in the format the first bytes name
//   verify      every block restored, nothing written
//   recompress  the compression run from the bytes as a source, to every
//               format of the registry in turn
//   chd         the CHD reader on its own: header, metadata and map, then
//               every hunk (the entries above read CHD files too)
//   list        a disc list, as --dat and the window load one: a Logiqx XML
//               .dat in any encoding, a clrmamepro text .dat, or a .zip, .7z
//               or .rar of them
//   cue         a CUE/BIN set: the bytes up to the first NUL are the sheet
//               (in.cue), the rest its track file (track.bin, beside it);
//               info, verify with its checksums, and the set restored as a
//               set and as an ISO
//   game        a disc's ISO 9660 directory, as the game ID is read from
//               it: the bytes are the disc from sector 16 on (its volume
//               descriptors, folders and files), sectors 0-15 zeros; and
//               the same bytes opened as an image of any format
//
// Seeds: fuzz/discs (the directories of PS2 and PSP discs), fuzz/corpus (images; CHDs with metadata chains among them, CD
// CHDs of cdlz, cdzl and cdfl hunks), fuzz/sheets (CUE/BIN sets) and
// fuzz/lists (lists and zips, a zip whose entries share their bytes among
// them); dictionaries: fuzz/chd.dict and fuzz/list.dict.
//
// Every way out must be one of the runs' own reports or a raised FileError
// or std::bad_alloc, with nothing read or written out of bounds. Headers are
// taken as they come, however large their claims: memory is bounded by what
// the file holds, and that is part of what is searched.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include <vector>

#include "core/compress_run.h"
#include "core/formats/chd_reader.h"
#include "core/decompress_run.h"
#include "core/disc_list.h"
#include "core/game_id.h"
#include "core/image_check.h"
#include "core/run_report.h"
#include "platform/file.h"

namespace {

class NullSurface final : public tarvik::RunReport {
 public:
  void Log(const std::string&) override {}
  void Progress(std::int64_t) override {}
  void Ratio(std::int64_t) override {}
};

std::string PathFor(const char* role) {
  return "/tmp/tarvik-fuzz-" + std::to_string(getpid()) + "-" + role;
}

// A folder of this process's own, for a set's files.
[[maybe_unused]] const std::string& Folder() {
  static const std::string folder = [] {
    const std::string path = PathFor("set");
    mkdir(path.c_str(), 0700);
    return path;
  }();
  return folder;
}

void Enter(const std::string& source) {
  NullSurface surface;
  const tarvik::RunOptions options{2};
#if TARVIK_FUZZ_ENTRY == 1
  tarvik::DecompressFile(surface, source, "/dev/null", options);
#elif TARVIK_FUZZ_ENTRY == 2
  (void)surface;
  (void)options;
  tarvik::ReadImageInfo(source);
  tarvik::GameIdentityOf(source);
#elif TARVIK_FUZZ_ENTRY == 3
  (void)surface;
  tarvik::VerifyFile(source, options);
#elif TARVIK_FUZZ_ENTRY == 4
  static const std::string destination = PathFor("out");
  for (const tarvik::ContainerFormat* format : tarvik::AllFormats()) {
    tarvik::RunOptions to = options;
    to.format = format->kind;
    tarvik::CompressFile(surface, source, destination, 1, to);
  }
#elif TARVIK_FUZZ_ENTRY == 5
  (void)surface;
  (void)options;
  tarvik::File file = tarvik::File::OpenRead(source);
  tarvik::chd::ChdReader reader(file);
  if (reader.Open() != tarvik::chd::OpenResult::Ok) return;
  std::vector<std::uint8_t> hunk(reader.Head().hunkBytes);
  for (std::uint64_t i = 0; i < reader.HunkCount(); ++i) reader.ReadHunk(i, hunk.data());
#elif TARVIK_FUZZ_ENTRY == 6
  (void)surface;
  (void)options;
  tarvik::LoadDiscList(source);
#elif TARVIK_FUZZ_ENTRY == 7
  // `source` is the sheet, written by the caller.
  tarvik::ReadImageInfo(source);
  tarvik::RunOptions hashed = options;
  hashed.hashImage = true;
  tarvik::VerifyFile(source, hashed);
  tarvik::DecompressFile(surface, source, Folder() + "/out.cue", options);
  tarvik::DecompressFile(surface, source, "/dev/null", options);
#elif TARVIK_FUZZ_ENTRY == 8
  (void)surface;
  (void)options;
  tarvik::GameIdentityOf(source);
#else
#error "TARVIK_FUZZ_ENTRY: 1 decompress, 2 info, 3 verify, 4 recompress, 5 chd, 6 list, 7 cue, 8 game"
#endif
}

}  // namespace

namespace {

bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#if TARVIK_FUZZ_ENTRY == 8
  // The directory read straight from the bytes, as sectors 16 and on.
  try {
    tarvik::ReadGameIdentity([&](std::uint64_t sector, std::uint8_t* out, std::string& why) {
      if (sector < 16) {
        std::memset(out, 0, 2048);
        return true;
      }
      const std::uint64_t at = (sector - 16) * 2048;
      if (sector > (1u << 24) || at >= size) {
        why = "past the end of the disc";
        return false;
      }
      const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(2048, size - at));
      std::memcpy(out, data + at, got);
      std::memset(out + got, 0, 2048 - got);
      return true;
    });
  } catch (const std::bad_alloc&) {
  }
#endif
#if TARVIK_FUZZ_ENTRY == 7
  static const std::string source = Folder() + "/in.cue";
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t sheet = nul ? static_cast<std::size_t>(nul - data) : size;
  if (!WriteFile(source, data, sheet)) return 0;
  const std::size_t rest = nul ? size - sheet - 1 : 0;
  if (!WriteFile(Folder() + "/track.bin", nul ? nul + 1 : data, rest)) return 0;
#else
  static const std::string source = PathFor("in");
  if (!WriteFile(source, data, size)) return 0;
#endif
  try {
    Enter(source);
  } catch (const tarvik::FileError&) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
