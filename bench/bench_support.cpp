#include "bench_support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tarvik::bench {

const test::Bytes& SampleImage() {
  static const test::Bytes image = test::MixedImage(kImageBlocks, kImageSeed, kImageRegionBlocks);
  return image;
}

std::string TempPath(const std::string& name) {
  // Per process, so that benchmarks run side by side never share a file.
  const std::string prefix = "tarvik-bench-" + std::to_string(getpid()) + "-";
  return (std::filesystem::temp_directory_path() / (prefix + name)).string();
}

const std::string& SampleImagePath() {
  // Written from a copy of its own, freed at once, so that a child process
  // forked before SampleImage() is first used does not share 64 MiB of it.
  static const std::string path = [] {
    const std::string p = TempPath("sample.iso");
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    const test::Bytes image = test::MixedImage(kImageBlocks, kImageSeed, kImageRegionBlocks);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return p;
  }();
  return path;
}

void RemoveUntimed(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  std::filesystem::remove(path);
  state.ResumeTiming();
}

long PeakRssKiB(const std::vector<std::string>& argv) {
  std::fflush(stdout);  // or the child writes our pending output again
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

void RecordingReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    const auto it = run.counters.find("bytes_per_second");
    if (it == run.counters.end() || run.run_type != Run::RT_Iteration) continue;
    bytesPerSecond_[run.run_name.function_name + "/" + run.run_name.args].push_back(it->second);
  }
  ConsoleReporter::ReportRuns(runs);
}

double RecordingReporter::BytesPerSecond(const std::string& name) const {
  const auto it = bytesPerSecond_.find(name);
  if (it == bytesPerSecond_.end() || it->second.empty()) return 0;
  std::vector<double> values = it->second;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace tarvik::bench
