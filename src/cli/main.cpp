// tarvik-cli: the conversion runs on the command line.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/console_surface.h"
#include "cso/compress_run.h"
#include "cso/cso_format.h"
#include "cso/decompress_run.h"
#include "cso/run_outcome.h"
#include "platform/file.h"
#include "platform/std_descriptors.h"

namespace {

using tarvik::BoxIcon;
using namespace tarvik::cli;

constexpr int kExitCompleted = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// Size of the image, for the speed shown in the progress line: the source's
// size, or the size a CSO source's header gives. 0 when it cannot be read;
// the run itself reports why.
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

void NoteTrailingBytes(const std::string& source, std::uint64_t bytes) {
  const std::uint64_t trailing = bytes % cso::kBlockSize;
  if (bytes >= cso::kBlockSize && trailing != 0) {
    std::fprintf(stderr,
                 "note: the last %llu bytes of %s are not a whole %u-byte block and are not "
                 "carried into the CSO image\n",
                 static_cast<unsigned long long>(trailing), source.c_str(), cso::kBlockSize);
  }
}

// An existing destination is replaced only when the user says so: asked on
// a terminal, refused otherwise. What is not a regular file (/dev/null) and
// the source itself (which the run refuses in its own words) pass.
bool MayReplace(const std::string& source, const std::string& destination) {
  struct stat existing {};
  struct stat sourceStat {};
  if (::stat(destination.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return true;
  if (::stat(source.c_str(), &sourceStat) == 0 && sourceStat.st_dev == existing.st_dev &&
      sourceStat.st_ino == existing.st_ino)
    return true;
  if (isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1) {
    std::fprintf(stderr, "tarvik-cli: %s already exists; replace it? [y/N] ", destination.c_str());
    std::fflush(stderr);
    char answer[16] = {};
    if (std::fgets(answer, sizeof answer, stdin) && (answer[0] == 'y' || answer[0] == 'Y')) return true;
    std::fprintf(stderr, "tarvik-cli: %s not replaced\n", destination.c_str());
    return false;
  }
  std::fprintf(stderr, "tarvik-cli: %s already exists; not replaced (use --force to replace it)\n",
               destination.c_str());
  return false;
}

int ExitStatusOf(const tarvik::RunOutcome& outcome) {
  switch (outcome.end) {
    case tarvik::RunEnd::Completed: return kExitCompleted;
    case tarvik::RunEnd::Interrupted: return kExitInterrupted;
    case tarvik::RunEnd::Failed: return kExitFailed;
  }
  return kExitFailed;
}

int Run(const Arguments& args) {
  const bool compress = args.command == Command::Compress;
  const std::uint64_t imageBytes = ImageBytes(args.source, !compress);
  ConsoleSurface surface(isatty(STDERR_FILENO) == 1, imageBytes);
  ConsoleSurface::CatchInterrupt();
  tarvik::RunOptions options;
  options.threads = args.threads;
  options.keepPartial = args.keepPartial;
  if (!args.force && !MayReplace(args.source, args.destination)) return kExitFailed;
  tarvik::RunOutcome outcome;
  try {
    if (compress) {
      NoteTrailingBytes(args.source, imageBytes);
      outcome = tarvik::CompressFile(surface, args.source, args.destination, args.level, options);
    } else {
      outcome = tarvik::DecompressFile(surface, args.source, args.destination, options);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return kExitFailed;
  }
  if (outcome.end == tarvik::RunEnd::Failed)
    std::fprintf(stderr, "tarvik-cli: %s\n", tarvik::PlainWords(outcome, options).c_str());
  return ExitStatusOf(outcome);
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
    default:
      return Run(args);
  }
}
