// What a CHD's hunk size costs an emulator and gains on the disk: the sample
// image (64 MiB of mixed disc sectors) made into a CHD at level 9 with hunks
// of 2 to 64 KiB (and with --zstd), then the time to restore one hunk, which
// is what reading one 2048-byte sector costs a reader that holds no hunk in
// its cache (emulators keep the last hunk or a few). The file's size is
// given beside it.
//
// Goal: the hunk size of the pcsx2 profile is the smallest file whose hunk
// restores faster than the PS2's DVD drive reads one sector (2048 bytes at
// 4x, 5.5 MB/s: 0.37 ms), so that a sector read from a hunk the emulator has
// not cached still keeps the console's pace.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "core/compress_run.h"
#include "core/formats/chd_reader.h"
#include "platform/file.h"
#include "quiet_surface.h"

namespace {

using namespace tarvik;
using namespace tarvik::bench;

struct HunkFile {
  std::uint64_t fileBytes = 0;
  std::unique_ptr<File> file;
  std::unique_ptr<chd::ChdReader> reader;
  std::vector<std::uint64_t> coded;  // the hunks held compressed
  std::vector<std::uint8_t> bytes;   // the whole file, in memory
};

HunkFile& FileOf(std::uint32_t hunkBytes, bool zstd) {
  static std::map<std::pair<std::uint32_t, bool>, HunkFile> files;
  HunkFile& made = files[{hunkBytes, zstd}];
  if (made.reader) return made;
  const std::string path = TempPath("hunks-" + std::to_string(hunkBytes) + (zstd ? "-zstd" : "") + ".chd");
  RunOptions options;
  options.format = ContainerKind::Chd;
  options.blockBytes = hunkBytes;
  options.zstd = zstd;
  QuietSurface surface;
  CompressFile(surface, SampleImagePath(), path, 9, options);
  made.fileBytes = std::filesystem::file_size(path);
  made.file = std::make_unique<File>(File::OpenRead(path));
  made.reader = std::make_unique<chd::ChdReader>(*made.file);
  made.reader->Open();
  for (std::uint64_t i = 0; i < made.reader->HunkCount(); ++i)
    if (made.reader->Entry(i).type < chd::kStored) made.coded.push_back(i);
  made.bytes.resize(made.fileBytes);
  made.file->Seek(0);
  made.file->Read(made.bytes.data(), made.bytes.size());
  return made;
}

void BM_RestoreOneHunk(benchmark::State& state) {
  const auto hunkBytes = static_cast<std::uint32_t>(state.range(0));
  HunkFile& f = FileOf(hunkBytes, state.range(1) != 0);
  const std::unique_ptr<chd::ChdReader::Codecs> codecs = chd::ChdReader::MakeCodecs();
  std::vector<std::uint8_t> out(hunkBytes);
  std::size_t k = 0;
  for (auto _ : state) {
    const chd::MapEntry& entry = f.reader->Entry(f.coded[k]);
    const chd::HunkResult result = f.reader->DecodePacked(entry, f.bytes.data() + entry.offset, out.data(), *codecs);
    benchmark::DoNotOptimize(result.ok);
    k = (k + 7) % f.coded.size();
  }
  state.counters["file_MB"] = static_cast<double>(f.fileBytes) / 1e6;
  state.counters["size_vs_2K"] = static_cast<double>(f.fileBytes) / static_cast<double>(FileOf(2048, false).fileBytes);
}

}  // namespace

BENCHMARK(BM_RestoreOneHunk)
    ->ArgsProduct({{2048, 4096, 8192, 16384, 32768, 65536}, {0, 1}})
    ->ArgNames({"hunk", "zstd"})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
