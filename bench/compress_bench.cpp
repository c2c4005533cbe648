// Compression speed and memory.
//
// Each worker keeps its codec from block to block (deflateReset; LZ4's
// state set up afresh by each call). Goals, on the same
// image in the same process: with one worker thread, at least 0.95 x the
// throughput of a bare loop that reuses one stream (deflateReset); with two,
// at least 1.85 x the run with one. The bare loop with a fresh stream on the
// C library's heap is shown for comparison. ZSO at level 9, with one
// thread, at least 0.95 x a bare loop with the same LZ4HC setting over the
// same blocks (LZ4HC 12, kept no larger than LZ4HC 9), and with two at least
// 1.85 x one. Peak memory is measured on
// tarvik-cli for a 64 MiB and a 1 GiB source, with 1 and 2 threads.
#include <lz4hc.h>
#include <zlib.h>

#include <vector>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "bench_support.h"
#include "core/compress_run.h"
#include "quiet_surface.h"

namespace {

using namespace tarvik;
using namespace tarvik::bench;

constexpr std::size_t kBlock = 2048;

// The core of the compressor without files: deflate each block into a
// 4096-byte buffer, keep the block raw when that is not shorter.
template <typename PerBlock>
std::uint64_t DeflateAllBlocks(const test::Bytes& image, PerBlock&& deflateBlock) {
  std::uint8_t pack[2 * kBlock];
  std::uint64_t written = 0;
  for (std::size_t at = 0; at + kBlock <= image.size(); at += kBlock) {
    std::size_t length = deflateBlock(image.data() + at, pack);
    if (length >= kBlock) {
      length = kBlock;
      std::memcpy(pack, image.data() + at, kBlock);
    }
    written += length;
  }
  return written;
}

std::size_t DeflateInto(z_stream& z, const std::uint8_t* block, std::uint8_t* pack) {
  z.next_in = const_cast<std::uint8_t*>(block);
  z.avail_in = kBlock;
  z.next_out = pack;
  z.avail_out = 2 * kBlock;
  deflate(&z, Z_FINISH);
  return 2 * kBlock - z.avail_out;
}

void BareLoopReusedStream(benchmark::State& state) {
  const test::Bytes& image = SampleImage();
  const int level = static_cast<int>(state.range(0));
  for (auto _ : state) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    benchmark::DoNotOptimize(DeflateAllBlocks(image, [&](const std::uint8_t* b, std::uint8_t* p) {
      deflateReset(&z);
      return DeflateInto(z, b, p);
    }));
    deflateEnd(&z);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}

void BareLoopFreshStream(benchmark::State& state) {
  const test::Bytes& image = SampleImage();
  const int level = static_cast<int>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(DeflateAllBlocks(image, [&](const std::uint8_t* b, std::uint8_t* p) {
      z_stream z{};
      deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      const std::size_t length = DeflateInto(z, b, p);
      deflateEnd(&z);
      return length;
    }));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SampleImage().size()));
}

// Level 9 of ZSO as a bare loop: LZ4HC 12, and LZ4HC 9 where that is smaller.
void BareLoopLz4hc(benchmark::State& state) {
  const test::Bytes& image = SampleImage();
  std::vector<char> hcState(static_cast<std::size_t>(LZ4_sizeofStateHC()));
  std::uint8_t guard[2 * kBlock];
  for (auto _ : state) {
    benchmark::DoNotOptimize(DeflateAllBlocks(image, [&](const std::uint8_t* b, std::uint8_t* p) {
      const auto* src = reinterpret_cast<const char*>(b);
      const int optimal = LZ4_compress_HC_extStateHC(hcState.data(), src, reinterpret_cast<char*>(p), kBlock,
                                                     2 * kBlock, LZ4HC_CLEVEL_MAX);
      const int chained = LZ4_compress_HC_extStateHC(hcState.data(), src, reinterpret_cast<char*>(guard), kBlock,
                                                     2 * kBlock, LZ4HC_CLEVEL_DEFAULT);
      if (chained < optimal) {
        std::memcpy(p, guard, static_cast<std::size_t>(chained));
        return static_cast<std::size_t>(chained);
      }
      return static_cast<std::size_t>(optimal);
    }));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}

void ZsoRun(benchmark::State& state) {
  const std::string& source = SampleImagePath();
  const std::string destination = TempPath("sample.zso");
  RunOptions options{static_cast<unsigned>(state.range(0))};
  options.format = ContainerKind::Zso;
  QuietSurface surface;
  for (auto _ : state) {
    RemoveUntimed(state, destination);
    CompressFile(surface, source, destination, 9, options);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SampleImage().size()));
}

void CompressRun(benchmark::State& state) {
  const std::string& source = SampleImagePath();
  const std::string destination = TempPath("sample.cso");
  const int level = static_cast<int>(state.range(0));
  const RunOptions options{static_cast<unsigned>(state.range(1))};
  QuietSurface surface;
  for (auto _ : state) {
    RemoveUntimed(state, destination);
    CompressFile(surface, source, destination, level, options);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SampleImage().size()));
}

BENCHMARK(BareLoopReusedStream)->Arg(9)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BareLoopFreshStream)->Arg(9)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(CompressRun)->ArgsProduct({{9, 1}, {1, 2}})->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BareLoopLz4hc)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(ZsoRun)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void ReportPeakMemory() {
  const std::string big = TempPath("sparse-1g.iso");
  std::ofstream(big).close();
  std::filesystem::resize_file(big, std::uint64_t{1} << 30);  // sparse zeros
  std::printf("\nPeak RSS of tarvik-cli compress -9:\n");
  for (const std::string& source : {SampleImagePath(), big}) {
    for (const char* threads : {"1", "2"}) {
      std::filesystem::remove(TempPath("rss.cso"));
      const long kib = PeakRssKiB(
          {TARVIK_CLI_PATH, "compress", "-9", "--threads", threads, source, TempPath("rss.cso")});
      std::printf("  %-40s %8.1f MiB source, %s thread(s): %6ld KiB\n", source.c_str(),
                  std::filesystem::file_size(source) / 1048576.0, threads, kib);
    }
  }
  std::filesystem::remove(big);
  std::filesystem::remove(TempPath("rss.cso"));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SampleImagePath();  // make the file before anything is timed
  ReportPeakMemory();
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nMedians of the repetitions. Goals: 1 thread >= 0.95 x the reused-stream bare loop; 2 threads >= 1.85 x 1 thread\n");
  for (const std::string level : {"9", "1"}) {
    const double bare = reporter.BytesPerSecond("BareLoopReusedStream/" + level);
    const double one = reporter.BytesPerSecond("CompressRun/" + level + "/1");
    const double two = reporter.BytesPerSecond("CompressRun/" + level + "/2");
    if (bare > 0 && one > 0)
      std::printf("  level %s: 1 thread %.1f MB/s vs bare %.1f MB/s = %.3f; 2 threads %.1f MB/s = %.3f x 1 thread\n",
                  level.c_str(), one / 1e6, bare / 1e6, one / bare, two / 1e6, two / one);
  }
  const double bareLz4 = reporter.BytesPerSecond("BareLoopLz4hc/");
  const double zsoOne = reporter.BytesPerSecond("ZsoRun/1");
  const double zsoTwo = reporter.BytesPerSecond("ZsoRun/2");
  if (bareLz4 > 0 && zsoOne > 0)
    std::printf("  ZSO level 9: 1 thread %.1f MB/s vs bare LZ4HC %.1f MB/s = %.3f; 2 threads %.1f MB/s = %.3f x 1 thread\n",
                zsoOne / 1e6, bareLz4 / 1e6, zsoOne / bareLz4, zsoTwo / 1e6, zsoTwo / zsoOne);
  std::filesystem::remove(SampleImagePath());
  std::filesystem::remove(TempPath("sample.cso"));
  std::filesystem::remove(TempPath("sample.zso"));
  benchmark::Shutdown();
}
