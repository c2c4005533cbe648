// Decompression speed and memory.
//
// Goals: the run with one worker, reading and writing real files in the page
// cache, takes at most 1.10 x the time of a bare loop that inflates the same
// level-9 image held in memory with a fresh inflate stream per block, making
// the same inflate call as the run; with two workers it reaches at least
// 1.6 x the throughput of one. A bare loop with one reused stream is shown
// for comparison. Peak memory is measured on tarvik-cli for a 64 MiB and a
// 1 GiB image, with 1 and 2 threads. Verify, which restores every block
// without writing, aims at 0.9 x the decompression run or more.
//
// Deflate blocks are inflated by libdeflate (zlib only for damage). Goals
// now: ZSO -> ISO at least 3 x as fast as CSO -> ISO on one thread; CSO ->
// ISO on one thread, as a whole tarvik-cli process, within 1.35 x the time
// libdeflate alone needs to inflate the same blocks in memory; decompress
// and verify with two threads at most 0.62 x the time of one. An aligned ZSO,
// whose LZ4 streams are found among their padding before the strict decoder
// checks them, within 1.10 x the time of the same image unaligned.
#include <libdeflate.h>
#include <lz4.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "bench_support.h"
#include "core/compress_run.h"
#include "core/formats/cso_format.h"
#include "core/decompress_run.h"
#include "core/image_check.h"
#include "quiet_surface.h"

namespace {

using namespace tarvik;
using namespace tarvik::bench;

constexpr std::size_t kBlock = 2048;

const std::string& SampleCsoPath() {
  static const std::string path = [] {
    const std::string p = TempPath("sample.cso");
    QuietSurface surface;
    CompressFile(surface, SampleImagePath(), p, 9);
    return p;
  }();
  return path;
}

// The sample image as a ZSO file named `name`, its index alignment chosen
// under `limits`.
std::string MakeSampleZso(const char* name, const IndexLimits& limits) {
  const std::string p = TempPath(name);
  QuietSurface surface;
  RunOptions options;
  options.format = ContainerKind::Zso;
  CompressFile(surface, SampleImagePath(), p, 9, options, limits);
  return p;
}

const std::string& SampleZsoPath() {
  static const std::string path = MakeSampleZso("sample.zso", {});
  return path;
}

// The same ZSO with an index alignment, as images past 2 GiB get one: each
// LZ4 stream is found among its padding before it is decoded.
const std::string& SampleAlignedZsoPath() {
  static const std::string path = [] {
    IndexLimits limits;
    limits.chooseShiftBelow = SampleImage().size() / 64;  // forces a shift of 5 or more
    return MakeSampleZso("sample-aligned.zso", limits);
  }();
  return path;
}

const test::Bytes& SampleCso() {
  static const test::Bytes bytes = [] {
    std::ifstream in(SampleCsoPath(), std::ios::binary);
    return test::Bytes(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

// Restores every block of the in-memory image; `inflateBlock` handles the
// deflated ones.
template <typename PerBlock>
std::uint64_t RestoreAllBlocks(const test::Bytes& cso, PerBlock&& inflateBlock) {
  const std::size_t blocks = cso::LoadLE64(cso.data() + 8) / kBlock;
  const std::uint8_t* index = cso.data() + cso::kHeaderSize;
  std::uint8_t out[kBlock];
  std::uint64_t restored = 0;
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::uint32_t entry = cso::LoadLE32(index + 4 * i);
    const std::uint32_t start = entry & cso::kPositionMask;
    const std::uint32_t end = cso::LoadLE32(index + 4 * (i + 1)) & cso::kPositionMask;
    if (entry & cso::kStoredFlag) {
      std::memcpy(out, cso.data() + start, kBlock);
    } else {
      inflateBlock(cso.data() + start, end - start, out);
    }
    restored += out[i % kBlock];
  }
  return restored;
}

void InflateInto(z_stream& z, const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
  z.next_in = const_cast<std::uint8_t*>(in);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out;
  z.avail_out = kBlock;
  inflate(&z, Z_FULL_FLUSH);  // the call the run makes, whose result codes it reports
}

void BareLoopFreshStream(benchmark::State& state) {
  const test::Bytes& cso = SampleCso();
  for (auto _ : state) {
    benchmark::DoNotOptimize(RestoreAllBlocks(cso, [](const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
      z_stream z{};
      inflateInit2(&z, -15);
      InflateInto(z, in, n, out);
      inflateEnd(&z);
    }));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SampleImage().size()));
}

void BareLoopReusedStream(benchmark::State& state) {
  const test::Bytes& cso = SampleCso();
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, -15);
    benchmark::DoNotOptimize(RestoreAllBlocks(cso, [&](const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
      inflateReset(&z);
      InflateInto(z, in, n, out);
    }));
    inflateEnd(&z);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SampleImage().size()));
}

void BareLoopLibdeflate(benchmark::State& state) {
  const test::Bytes& cso = SampleCso();
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    benchmark::DoNotOptimize(RestoreAllBlocks(cso, [&](const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
      std::size_t used = 0, produced = 0;
      libdeflate_deflate_decompress_ex(d, in, n, out, kBlock, &used, &produced);
    }));
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SampleImage().size()));
}

// Restores the image in `source` (a path made once) into a file, as the run does.
void RestoreRun(benchmark::State& state, const std::string& source) {
  const std::string destination = TempPath("restored.iso");
  const RunOptions options{static_cast<unsigned>(state.range(0))};
  QuietSurface surface;
  for (auto _ : state) {
    RemoveUntimed(state, destination);
    DecompressFile(surface, source, destination, options);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SampleImage().size()));
}

void ZsoDecompressRun(benchmark::State& state) { RestoreRun(state, SampleZsoPath()); }
void AlignedZsoDecompressRun(benchmark::State& state) { RestoreRun(state, SampleAlignedZsoPath()); }
void DecompressRun(benchmark::State& state) { RestoreRun(state, SampleCsoPath()); }

void VerifyRun(benchmark::State& state) {
  const std::string& source = SampleCsoPath();
  const RunOptions options{static_cast<unsigned>(state.range(0))};
  for (auto _ : state) benchmark::DoNotOptimize(VerifyFile(source, options).Sound());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SampleImage().size()));
}

BENCHMARK(BareLoopFreshStream)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BareLoopReusedStream)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(DecompressRun)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(VerifyRun)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BareLoopLibdeflate)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(ZsoDecompressRun)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(AlignedZsoDecompressRun)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// The median wall time of `argv` run as a whole process, `runs` times after one warm-up.
double ProcessSeconds(const std::vector<std::string>& argv, int runs) {
  std::vector<double> times;
  for (int k = 0; k <= runs; ++k) {
    std::filesystem::remove(TempPath("process.iso"));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    // Spawned without copying this large process first, as a shell would start it.
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0) waitpid(pid, nullptr, 0);
    if (k > 0) times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void ReportPeakMemory() {
  const std::string sparse = TempPath("sparse-1g.iso");
  const std::string bigCso = TempPath("sparse-1g.cso");
  std::ofstream(sparse).close();
  std::filesystem::resize_file(sparse, std::uint64_t{1} << 30);
  QuietSurface surface;
  CompressFile(surface, sparse, bigCso, 9);
  std::filesystem::remove(sparse);
  std::printf("\nPeak RSS of tarvik-cli decompress:\n");
  for (const std::string& source : {SampleCsoPath(), bigCso}) {
    for (const char* threads : {"1", "2"}) {
      std::filesystem::remove(TempPath("rss.iso"));
      const long kib =
          PeakRssKiB({TARVIK_CLI_PATH, "decompress", "--threads", threads, source, TempPath("rss.iso")});
      std::printf("  %-34s %9.1f MiB image, %s thread(s): %6ld KiB\n", source.c_str(),
                  (source == bigCso ? 1024.0 : kImageBlocks * kBlock / 1048576.0), threads, kib);
    }
  }
  std::filesystem::remove(bigCso);
  std::filesystem::remove(TempPath("rss.iso"));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SampleCsoPath();  // make the files before anything is timed
  SampleZsoPath();
  ReportPeakMemory();  // while this process is small
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double bare = reporter.BytesPerSecond("BareLoopFreshStream/");
  const double run = reporter.BytesPerSecond("DecompressRun/1");
  const double two = reporter.BytesPerSecond("DecompressRun/2");
  if (bare > 0 && run > 0) {
    std::printf("\nRun time with 1 thread against the fresh-stream bare loop (median of the repetitions; goal: at most 1.10): %.3f\n", bare / run);
    std::printf("2 threads against 1 (goal: at least 1.6): %.1f MB/s vs %.1f MB/s = %.3f\n", two / 1e6, run / 1e6, two / run);
  }
  for (const char* threads : {"1", "2"}) {
    const double verify = reporter.BytesPerSecond(std::string("VerifyRun/") + threads);
    const double decompress = reporter.BytesPerSecond(std::string("DecompressRun/") + threads);
    if (verify > 0 && decompress > 0)
      std::printf("verify against the decompression run, %s thread(s) (goal: at least 0.9): %.1f MB/s vs %.1f MB/s = %.3f\n",
                  threads, verify / 1e6, decompress / 1e6, verify / decompress);
  }
  const double zso = reporter.BytesPerSecond("ZsoDecompressRun/1");
  if (zso > 0 && run > 0)
    std::printf("ZSO -> ISO against CSO -> ISO, 1 thread (goal: at least 3): %.1f MB/s vs %.1f MB/s = %.3f\n", zso / 1e6,
                run / 1e6, zso / run);
  const double libdeflate = reporter.BytesPerSecond("BareLoopLibdeflate/");
  if (libdeflate > 0) {
    const double process = ProcessSeconds(
        {TARVIK_CLI_PATH, "decompress", "-q", "-f", "--threads", "1", SampleCsoPath(), TempPath("process.iso")}, 9);
    const double inMemory = static_cast<double>(SampleImage().size()) / libdeflate;
    std::printf("CSO -> ISO, 1 thread, whole process %.3f s against libdeflate alone in memory %.3f s (goal: at most 1.35): %.3f\n",
                process, inMemory, process / inMemory);
  }
  for (const char* name : {"DecompressRun/", "VerifyRun/", "ZsoDecompressRun/"}) {
    const double one = reporter.BytesPerSecond(std::string(name) + "1");
    const double two2 = reporter.BytesPerSecond(std::string(name) + "2");
    if (one > 0 && two2 > 0)
      std::printf("%s 2 threads' time against 1 thread's (goal: at most 0.62): %.3f\n", name, one / two2);
  }
  std::filesystem::remove(SampleImagePath());
  std::filesystem::remove(SampleCsoPath());
  std::filesystem::remove(SampleZsoPath());
  std::filesystem::remove(TempPath("restored.iso"));
  std::filesystem::remove(TempPath("process.iso"));
  benchmark::Shutdown();
}
