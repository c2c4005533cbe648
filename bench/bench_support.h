// What the benchmarks share: the sample image on disk, a ratio report and the
// peak memory of a child process.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "sample_images.h"

namespace tarvik::bench {

// A realistic mixed image: text-like, binary-like, zero and random regions.
inline constexpr std::size_t kImageBlocks = 64 * 1024 * 1024 / 2048;
inline constexpr std::uint32_t kImageSeed = 2026;
inline constexpr std::size_t kImageRegionBlocks = 512;

const test::Bytes& SampleImage();
// SampleImage() written to a temporary file (in the page cache once written).
const std::string& SampleImagePath();
std::string TempPath(const std::string& name);

// Removes `path` with the clock stopped. Truncating last round's output is
// the file system's work, not the conversion's: a user converting to a new
// name never pays it.
void RemoveUntimed(benchmark::State& state, const std::string& path);

// Runs `argv` in a child process and returns its peak resident set in KiB.
// Call it while this process is small: a forked child counts the pages it
// shares with its parent until it executes the program.
long PeakRssKiB(const std::vector<std::string>& argv);

// A console reporter that also remembers each benchmark's bytes per second,
// so that main() can print the ratios the goals are stated in.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
  // The median over the repetitions, keyed by function and argument, e.g.
  // "CompressRun/9".
  double BytesPerSecond(const std::string& name) const;

 private:
  std::map<std::string, std::vector<double>> bytesPerSecond_;
};

}  // namespace tarvik::bench
