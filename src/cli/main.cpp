// tarvik-cli: the conversion runs on the command line, for one file or a
// whole library.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/batch_plan.h"
#include "cli/cli_args.h"
#include "cli/console_surface.h"
#include "cli/report_text.h"
#include "cso/compress_run.h"
#include "cso/cso_format.h"
#include "cso/decompress_run.h"
#include "cso/image_check.h"
#include "cso/run_outcome.h"
#include "cso/stop_request.h"
#include "platform/file.h"
#include "platform/path_names.h"
#include "platform/std_descriptors.h"
#include "platform/tick_counter.h"

namespace {

using namespace tarvik::cli;
using tarvik::RunEnd;
using tarvik::RunOutcome;

constexpr int kExitCompleted = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

// Size of the image, for the speed and the result line: the source's size,
// or the size a CSO source's header gives. 0 when it cannot be read; the run
// itself reports why.
std::uint64_t ImageBytes(const std::string& path, bool fromCsoHeader) {
  try {
    tarvik::File file = tarvik::File::OpenRead(path);
    if (!fromCsoHeader) return file.ImageSize().value_or(0);
    cso::HeaderBytes bytes{};
    file.Read(bytes.data(), bytes.size());
    return cso::DecodeHeader(bytes).TotalBytes;
  } catch (const tarvik::FileError&) {
    return 0;
  }
}

std::uint64_t FileBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void NoteTrailingBytes(const std::string& source, std::uint64_t bytes) {
  const std::uint64_t trailing = bytes % cso::kBlockSize;
  if (bytes >= cso::kBlockSize && trailing != 0) {
    std::fprintf(stderr,
                 "note: the last %llu bytes of %s are not a whole %u-byte block and are not "
                 "carried into the CSO image\n",
                 static_cast<unsigned long long>(trailing), source.c_str(), cso::kBlockSize);
  }
}

enum class Replace { Yes, No, Skip };

// An existing destination is replaced only when the user says so: with
// --force, or asked on a terminal for a single file; refused otherwise
// (skipped in a batch). What is not a regular file (/dev/null) and the
// source itself (which the run refuses in its own words) pass.
Replace MayReplace(const Arguments& args, const Job& job, bool batch) {
  if (args.force || !tarvik::ReplacesAnotherFile(job.source, job.destination)) return Replace::Yes;
  if (batch) {
    if (args.verbosity != Verbosity::Quiet)
      std::fprintf(stderr, "tarvik-cli: %s already exists; skipped (use --force to replace it)\n",
                   job.destination.c_str());
    return Replace::Skip;
  }
  if (isatty(STDIN_FILENO) == 1 && StderrIsTerminal()) {
    std::fprintf(stderr, "tarvik-cli: %s already exists; replace it? [y/N] ", job.destination.c_str());
    std::fflush(stderr);
    char answer[16] = {};
    if (std::fgets(answer, sizeof answer, stdin) && (answer[0] == 'y' || answer[0] == 'Y')) return Replace::Yes;
    std::fprintf(stderr, "tarvik-cli: %s not replaced\n", job.destination.c_str());
    return Replace::No;
  }
  std::fprintf(stderr, "tarvik-cli: %s already exists; not replaced (use --force to replace it)\n",
               job.destination.c_str());
  return Replace::No;
}

struct BatchCounts {
  int converted = 0, failed = 0, skipped = 0;
  bool interrupted = false;
};

// Converts one file; counts how it ended.
void ConvertOne(const Arguments& args, const Job& job, int number, int count, BatchCounts& counts) {
  const bool compress = args.command == Command::Compress;
  switch (MayReplace(args, job, count > 1)) {
    case Replace::Yes: break;
    case Replace::No: ++counts.failed; return;
    case Replace::Skip: ++counts.skipped; return;
  }
  if (!args.outDir.empty()) {
    std::error_code ignored;  // a folder that cannot be made fails the run, in its words
    std::filesystem::create_directories(std::filesystem::path(job.destination).parent_path(), ignored);
  }
  const std::uint64_t imageBytes = ImageBytes(job.source, !compress);
  const bool verbose = args.verbosity == Verbosity::Verbose;
  if (verbose && compress) NoteTrailingBytes(job.source, imageBytes);

  ProgressLine progress(StderrIsTerminal() && args.verbosity != Verbosity::Quiet,
                        std::filesystem::path(job.source).filename().string(), imageBytes, number, count);
  ConsoleSurface surface(args.verbosity, progress);
  tarvik::RunOptions options;
  options.threads = args.threads;
  options.keepPartial = args.keepPartial;
  options.verify = args.verify;
  const std::uint32_t startTick = tarvik::GetTickCount();
  RunOutcome outcome;
  try {
    outcome = compress ? tarvik::CompressFile(surface, job.source, job.destination, args.level, options)
                       : tarvik::DecompressFile(surface, job.source, job.destination, options);
  } catch (const std::exception& error) {
    progress.Clear();
    std::fprintf(stderr, "%s\n", error.what());
    std::fprintf(stderr, "tarvik-cli: %s\n",
                 args.keepPartial ? "The file system refused the step above; what was written so far was kept."
                                  : "The file system refused the step above; the destination was left as it was.");
    ++counts.failed;
    return;
  }
  progress.Clear();
  const double seconds = (tarvik::GetTickCount() - startTick) / 1000.0;
  switch (outcome.end) {
    case RunEnd::Completed:
      ++counts.converted;
      if (args.verbosity == Verbosity::Normal) {
        const std::uint64_t from = compress ? imageBytes : FileBytes(job.source);
        std::printf("%s\n", ResultLine(job.source, job.destination, from, FileBytes(job.destination),
                                       compress, seconds).c_str());
        std::fflush(stdout);
      }
      break;
    case RunEnd::Interrupted:
      counts.interrupted = true;
      if (!verbose) std::fprintf(stderr, "%s: interrupted\n", job.source.c_str());
      break;
    case RunEnd::Failed:
      ++counts.failed;
      // The run's own text (already shown when verbose), then plain words.
      if (!verbose) std::fprintf(stderr, "%s: %s\n", job.source.c_str(), outcome.message.c_str());
      std::fprintf(stderr, "tarvik-cli: %s\n", tarvik::PlainWords(outcome, options).c_str());
      break;
  }
}

int Convert(const Arguments& args) {
  std::vector<Job> jobs;
  try {
    jobs = PlanJobs(args);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarvik-cli: %s\n", error.what());
    return kExitFailed;
  }
  if (jobs.empty()) {
    std::fprintf(stderr, "tarvik-cli: no %s files found\n", args.command == Command::Compress ? ".iso" : ".cso");
    return kExitFailed;
  }
  ConsoleSurface::CatchInterrupt();
  BatchCounts counts;
  const int count = static_cast<int>(jobs.size());
  for (int k = 0; k < count && !counts.interrupted && !ConsoleSurface::Interrupted(); ++k)
    ConvertOne(args, jobs[k], k + 1, count, counts);
  if (ConsoleSurface::Interrupted()) counts.interrupted = true;
  if (count > 1 && args.verbosity != Verbosity::Quiet)
    std::printf("%d converted, %d failed, %d skipped%s\n", counts.converted, counts.failed, counts.skipped,
                counts.interrupted ? ", then interrupted" : "");
  if (counts.interrupted) return kExitInterrupted;
  return counts.failed > 0 ? kExitFailed : kExitCompleted;
}

int Info(const Arguments& args) {
  int status = kExitCompleted;
  for (const std::string& path : args.paths) {
    tarvik::CsoInfo info;
    try {
      info = tarvik::ReadCsoInfo(path);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      status = kExitFailed;
      continue;
    }
    if (info.open != tarvik::CsoOpenResult::Ok) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), OpenFailureText(info.open));
      status = kExitFailed;
      continue;
    }
    if (!info.indexOk) status = kExitFailed;
    std::fputs((args.json ? InfoJson(path, info) : InfoText(path, info)).c_str(), stdout);
  }
  return status;
}

int Verify(const Arguments& args) {
  ConsoleSurface::CatchInterrupt();
  int status = kExitCompleted;
  const int count = static_cast<int>(args.paths.size());
  for (int k = 0; k < count; ++k) {
    const std::string& path = args.paths[k];
    tarvik::StopRequested = false;
    ProgressLine progress(StderrIsTerminal() && args.verbosity != Verbosity::Quiet,
                          std::filesystem::path(path).filename().string(), ImageBytes(path, true), k + 1, count);
    tarvik::VerifyReport report;
    try {
      report = tarvik::VerifyFile(path, {args.threads}, [&](std::uint64_t done, std::uint64_t total) {
        if (ConsoleSurface::Interrupted()) tarvik::StopRequested = true;
        progress.Show(total > 0 ? static_cast<std::int64_t>(done * 100 / total) : 100);
      });
    } catch (const std::exception& error) {
      progress.Clear();
      std::fprintf(stderr, "%s\n", error.what());
      status = kExitFailed;
      continue;
    }
    progress.Clear();
    if (report.interrupted) {
      std::fprintf(stderr, "%s: interrupted\n", path.c_str());
      return kExitInterrupted;
    }
    if (report.open != tarvik::CsoOpenResult::Ok) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), OpenFailureText(report.open));
      status = kExitFailed;
      continue;
    }
    for (const tarvik::BlockProblem& problem : report.problems)
      std::printf("block %llu: %s\n", static_cast<unsigned long long>(problem.block), problem.what.c_str());
    if (!report.problems.empty()) {
      status = kExitFailed;
      std::fprintf(stderr, "%s: %zu of %llu blocks damaged\n", path.c_str(), report.problems.size(),
                   static_cast<unsigned long long>(report.blocks));
    } else if (args.verbosity != Verbosity::Quiet) {
      std::printf("%s: sound, %llu blocks\n", path.c_str(), static_cast<unsigned long long>(report.blocks));
    }
    std::fflush(stdout);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  tarvik::EnsureStandardDescriptors();
  Arguments args;
  try {
    args = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::fprintf(stderr, "tarvik-cli: %s (see tarvik-cli --help)\n", error.message.c_str());
    return kExitUsage;
  }
  switch (args.command) {
    case Command::Help:
      std::fputs(kUsageText, stdout);
      return kExitCompleted;
    case Command::Version:
      std::printf("tarvik-cli %s\n", TARVIK_VERSION);
      return kExitCompleted;
    case Command::Info:
      return Info(args);
    case Command::Verify:
      return Verify(args);
    default:
      return Convert(args);
  }
}
