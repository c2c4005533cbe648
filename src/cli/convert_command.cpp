// The conversions: a batch planned from the command line, each file run,
// its result told, and the batch summed up.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cli/batch_plan.h"
#include "cli/commands.h"
#include "cli/console_surface.h"
#include "cli/report_text.h"
#include "core/disc_playlist.h"
#include "core/formats/cue_image.h"
#include "core/formats/cue_writer.h"
#include "core/formats/image_reader.h"
#include "core/formats/image_writer.h"
#include "core/image_check.h"
#include "core/run_job.h"
#include "core/run_outcome.h"
#include "core/run_text.h"
#include "core/game_id.h"
#include "platform/file.h"
#include "platform/path_names.h"

namespace tarvik::cli {
namespace {

enum class Replace { Yes, No, Skip };

Replace AskToReplace(const Arguments& args, const Job& job, bool batch);

// An existing destination is replaced only when the user says so: with
// --force, or asked on a terminal for a single file; refused otherwise
// (skipped in a batch). What is not a regular file (/dev/null) and the
// source itself (which the run refuses in its own words) pass.
// The files a job writes: its destination, or a CUE/BIN set's track files
// and sheet.
std::vector<std::string> FilesWritten(const Job& job) {
  if (job.compress || !tarvik::IsCueSetName(job.destination)) return {job.destination};
  try {
    tarvik::File file = tarvik::File::OpenRead(job.source);
    const tarvik::ImageOpening opening = tarvik::OpenImage(file);
    if (opening.reader && opening.reader->TheDisc().IsCd())
      return tarvik::CueSetNames(opening.reader->TheDisc(), job.destination);
  } catch (const tarvik::FileError&) {
  }
  return {job.destination};  // the run refuses such a source in its own words
}

Replace MayReplace(const Arguments& args, const Job& job, bool batch) {
  if (args.force) return Replace::Yes;
  // A set is replaced whole: any of its files that exists asks.
  std::string existing;
  for (const std::string& name : FilesWritten(job))
    if (existing.empty() && tarvik::ReplacesAnotherFile(job.source, name)) existing = name;
  if (existing.empty()) return Replace::Yes;
  Job asked = job;
  asked.destination = existing;
  return AskToReplace(args, asked, batch);
}

Replace AskToReplace(const Arguments& args, const Job& job, bool batch) {
  // --skip-existing: nothing to do is no failure, for one file as for many.
  if (batch || args.skipExisting) {
    if (args.verbosity != Verbosity::Quiet)
      PrintLine(stderr, "tarvik-cli: " + job.destination + " already exists; skipped (use --force to replace it)");
    return Replace::Skip;
  }
  if (isatty(STDIN_FILENO) == 1 && StderrIsTerminal()) {
    std::fprintf(stderr, "tarvik-cli: %s already exists; replace it? [y/N] ", Escaped(job.destination).c_str());
    std::fflush(stderr);
    char answer[16] = {};
    if (std::fgets(answer, sizeof answer, stdin) && (answer[0] == 'y' || answer[0] == 'Y')) return Replace::Yes;
    PrintLine(stderr, "tarvik-cli: " + job.destination + " not replaced");
    return Replace::No;
  }
  PrintLine(stderr, "tarvik-cli: " + job.destination + " already exists; not replaced (use --force to replace it)");
  return Replace::No;
}

struct BatchCounts {
  int converted = 0, failed = 0, skipped = 0;
  bool usage = false;  // a run refused what the command line asked of it (a block size)
  bool interrupted = false;
  std::uint64_t bytesIn = 0, bytesOut = 0;  // of the files converted
  std::uint64_t imageBytes = 0, packedBytes = 0;  // the same, as images and as compressed files
  // Destinations written in this batch, each with the source written there.
  std::map<std::string, std::string> written;
  std::vector<std::string> chds;  // the CHDs among them
  std::string lastRemoved;  // the last source --rm removed
};

// --rm: the source goes only when its destination, on the disk (the run
// synced it and its folder), read back, restores to the very image the run
// read (same size and SHA-1), and the source is still the file the run
// opened, unchanged since. A source that is no regular file (a disc, a
// link), or that needed zero bytes to fill its last block (its exact bytes
// would not come back), is kept. False (said on standard error) when the
// source stays.
bool RemoveSource(const Arguments& args, const Job& job, const RunOutcome& outcome) {
  std::error_code kind;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(job.source, kind))) {
    FailureLine(job.source, "kept: --rm removes files only, not a disc, a link or anything else");
    return false;
  }
  if (outcome.zeroBytesAdded > 0) {
    FailureLine(job.source, tarvik::Format("kept: %llu zero bytes filled its last block, so its destination does not "
                                           "give back its exact bytes",
                                           static_cast<unsigned long long>(outcome.zeroBytesAdded)));
    return false;
  }
  tarvik::RunOptions options{args.threads};
  options.hashImage = true;
  tarvik::VerifyReport check;
  try {
    check = tarvik::VerifyFile(job.destination, options, [](std::uint64_t, std::uint64_t) { return !ConsoleSurface::Interrupted(); },
                               [](const tarvik::BlockProblem&) {});
  } catch (const tarvik::FileError& error) {
    FailureLine(job.source, "kept: its destination cannot be read back: " + FileErrorWords(error));
    return false;
  }
  if (check.interrupted) {
    FailureLine(job.source, "kept: interrupted while its destination was read back");
    return false;
  }
  if (!check.Sound() || !check.digests || !outcome.digests || check.digests->sha1 != outcome.digests->sha1 ||
      check.digests->bytes != outcome.digests->bytes) {
    FailureLine(job.source, "kept: its destination " + job.destination + " does not restore to the same image");
    return false;
  }
  // A CUE/BIN set: its track files read again, each whole and one after
  // another, must be what the destination restores to, byte for byte (not
  // only the frames the sheet was read as).
  if (!outcome.sourceParts.empty()) {
    std::vector<std::string> parts;
    for (const auto& part : outcome.sourceParts) parts.push_back(part.first);
    std::optional<tarvik::ImageDigests> files;
    try {
      files = tarvik::DigestsOfFiles(parts, [] { return !ConsoleSurface::Interrupted(); });
    } catch (const tarvik::FileError& error) {
      FailureLine(job.source, "kept: its track files cannot be read again: " + FileErrorWords(error));
      return false;
    }
    if (!files) {
      FailureLine(job.source, "kept: interrupted while its track files were read again");
      return false;
    }
    if (files->bytes != check.digests->bytes || files->sha1 != check.digests->sha1) {
      FailureLine(job.source, "kept: its destination " + job.destination +
                                  " does not give back its track files byte for byte");
      return false;
    }
  }
  // Written to while it was read, or replaced: what it holds now is nowhere else.
  if (!outcome.sourceIdentity || tarvik::IdentityOf(job.source) != outcome.sourceIdentity) {
    FailureLine(job.source, "kept: it changed while it was converted, so its destination may not hold what it holds now");
    return false;
  }
  // A CUE/BIN set goes whole: its track files, each unchanged, then its sheet.
  for (const auto& [part, identity] : outcome.sourceParts) {
    std::error_code kindOfPart;
    const std::filesystem::file_status status = std::filesystem::symlink_status(part, kindOfPart);
    if (std::filesystem::is_symlink(status) || (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))) {
      FailureLine(job.source, "kept: its track file " + part + " is " +
                                  (std::filesystem::is_symlink(status) ? "a link" : "no regular file") +
                                  ", and --rm removes files only");
      return false;
    }
    if (!std::filesystem::is_regular_file(status) || !identity || tarvik::IdentityOf(part) != identity) {
      FailureLine(job.source, "kept: its track file " + part + " changed while it was converted, or is no regular file");
      return false;
    }
  }
  std::error_code error;
  for (const auto& [part, identity] : outcome.sourceParts) {
    if (!std::filesystem::remove(part, error) && error) {
      FailureLine(job.source, "cannot remove its track file " + part + ": " + error.message());
      return false;
    }
  }
  if (!std::filesystem::remove(job.source, error) && error) {
    FailureLine(job.source, "cannot remove it: " + error.message());
    return false;
  }
  if (args.verbosity == Verbosity::Verbose) PrintLine(stderr, "tarvik-cli: " + job.source + ": removed");
  return true;
}

// Converts one file; counts how it ended.
void ConvertOne(const Arguments& args, const Job& job, int number, int count, BatchCounts& counts) {
  const bool compress = job.compress;
  const bool toStdout = job.destination == tarvik::kStandardOutputName;
  if (!toStdout) {
    // The same source named again writes the same bytes again; another
    // source would write over the first one's result.
    const auto earlier = counts.written.find(Normalized(job.destination));
    if (earlier != counts.written.end() && Normalized(earlier->second) != Normalized(job.source)) {
      FailureLine(job.source, "its destination " + job.destination + " is written by " + earlier->second +
                                  " earlier in this batch; not converted");
      ++counts.failed;
      return;
    }
  }
  switch (MayReplace(args, job, count > 1)) {
    case Replace::Yes: break;
    case Replace::No: ++counts.failed; return;
    case Replace::Skip: ++counts.skipped; return;
  }
  // -o as a folder (not the one destination file it may also name): made
  // where it is missing.
  if (!args.outDir.empty() && job.destination != args.outDir) {
    const std::filesystem::path folder = std::filesystem::path(job.destination).parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      FailureLine(folder.string(), "cannot make the folder: " + error.message());
      ++counts.failed;
      return;
    }
  }
  if (!job.refusal.empty()) {
    FailureLine(job.source, job.refusal);
    ++counts.failed;
    return;
  }
  // An image inside an archive: an ISO streams into the run; any other
  // format, read out of order, is unpacked once beside its destination.
  std::shared_ptr<tarvik::SourceStream> stream;
  tarvik::File unpacked;
  std::string source = job.source;
  if (!job.archive.empty()) {
    try {
      stream = tarvik::OpenArchiveMember(job.archive, job.member);
      if (!(compress && job.member.kind == tarvik::MemberKind::Iso)) {
        const std::string folder = std::filesystem::path(job.destination).parent_path().string();
        const std::optional<std::uint64_t> room = tarvik::FreeBytesFor(folder.empty() ? "." : folder);
        if (room && *room < job.member.bytes) {
          FailureLine(job.source, "unpacking it needs " + HumanBytes(job.member.bytes) + " beside its destination, and " +
                                      HumanBytes(*room) + " are free there");
          ++counts.failed;
          return;
        }
        if (args.verbosity != Verbosity::Quiet)
          PrintLine(stderr, "tarvik-cli: " + job.source + ": unpacked once beside its destination (its format is read "
                            "out of order), and removed after");
        unpacked = tarvik::File::CreateAside(
            (std::filesystem::path(folder.empty() ? "." : folder) / ("." + std::filesystem::path(job.member.name).filename().string()))
                .string());
        if (!tarvik::UnpackInto(*stream, unpacked, [] { return ConsoleSurface::Interrupted(); })) {
          counts.interrupted = true;
          FailureLine(job.source, "interrupted while it was unpacked; the destination was not written");
          return;
        }
        unpacked.Flush();
        source = unpacked.ReadablePath();
        stream.reset();
      }
    } catch (const tarvik::FileError& error) {
      PrintLine(stderr, "tarvik-cli: " + FileErrorWords(error));
      ++counts.failed;
      return;
    }
  }
  const std::uint64_t imageBytes = stream ? stream->Bytes()
                                          : ImageBytes(source, compress && job.format == tarvik::ContainerKind::Chd);
  // Files for a reader: a disc whose ID says it is a game of another
  // console than the reader's is warned of as its turn comes.
  if (args.profile && compress) {
    tarvik::GameIdentity game;
    try {
      if (!stream) game = tarvik::GameIdentityOf(source);
    } catch (const tarvik::FileError&) {
    }
    if (const std::string why = tarvik::WhyReaderPlaysNoSuchGame(*args.profile, game.console); !why.empty())
      PrintLine(stderr, "tarvik-cli: warning: " + job.source + " is a " + game.console + " disc (" + game.id + "): " + why);
  }

  ProgressLine progress(StderrIsTerminal() && args.verbosity != Verbosity::Quiet,
                        std::filesystem::path(job.source).filename().string(), imageBytes, number, count);
  ConsoleSurface surface(args.verbosity, progress);
  tarvik::RunJob run;
  run.direction = compress ? tarvik::RunDirection::Compress : tarvik::RunDirection::Decompress;
  run.source = source;
  run.destination = job.destination;
  run.options.stream = stream;
  run.level = args.level;
  run.options.threads = args.threads;
  run.options.keepPartial = args.keepPartial;
  run.options.verify = args.verify;
  run.options.format = job.format;
  run.options.cdChd = args.cdChd;
  run.options.zstd = args.zstd;
  run.options.blockBytes = args.blockBytes;
  run.options.hashImage = args.hash || args.removeSource;
  // A source removed afterwards needs its destination on the disk first.
  run.options.sync = args.sync || args.removeSource;
  const auto start = std::chrono::steady_clock::now();
  RunOutcome outcome;
  try {
    outcome = tarvik::Run(run, surface);
    surface.ShowClosing(outcome);
  } catch (const tarvik::FileError& error) {
    progress.Clear();
    PrintLine(stderr, "tarvik-cli: " + FileErrorWords(error));
    ++counts.failed;
    return;
  } catch (const std::exception& error) {
    progress.Clear();
    FailureLine(job.source, error.what());
    ++counts.failed;
    return;
  }
  progress.Clear();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  switch (outcome.end) {
    case RunEnd::Completed: {
      ++counts.converted;
      if (!toStdout) counts.written.emplace(Normalized(job.destination), job.source);
      if (compress && job.format == tarvik::ContainerKind::Chd && !toStdout) counts.chds.push_back(job.destination);
      const std::uint64_t from = compress ? imageBytes : !job.archive.empty() ? job.member.bytes : tarvik::FilesBytesOf(job.source);
      // A device or a pipe has no size of its own: what went to it counts.
      struct stat written {};
      const bool isFile = ::stat(job.destination.c_str(), &written) == 0 && S_ISREG(written.st_mode);
      const std::uint64_t to = tarvik::IsCueSetName(job.destination) ? tarvik::FilesBytesOf(job.destination)
                               : isFile                               ? static_cast<std::uint64_t>(written.st_size)
                                                                      : outcome.bytesWritten;
      counts.bytesIn += from;
      counts.bytesOut += to;
      (compress ? counts.imageBytes : counts.packedBytes) += from;
      (compress ? counts.packedBytes : counts.imageBytes) += to;
      if (args.verbosity == Verbosity::Normal) {
        std::string line = ResultLine(job.source, job.destination, from, to, compress, seconds);
        if (outcome.zeroBytesAdded > 0)
          line += tarvik::Format("  (%llu zero bytes added to fill the last block)",
                                 static_cast<unsigned long long>(outcome.zeroBytesAdded));
        // Standard output carries the image itself: the line goes with the others.
        std::FILE* out = toStdout ? stderr : stdout;
        PrintLine(out, line);
        std::fflush(out);
      }
      if (outcome.digests && args.hash && args.verbosity != Verbosity::Quiet) {
        std::FILE* out = toStdout ? stderr : stdout;
        std::fputs(DigestsText(*outcome.digests).c_str(), out);
        std::fflush(out);
      }
      if (args.removeSource && !job.archive.empty()) {
        FailureLine(job.archive, "kept: --rm removes image files, not the archives they came in");
      } else if (args.removeSource) {
        if (RemoveSource(args, job, outcome)) counts.lastRemoved = job.source;
        else ++counts.failed;
      }
      break;
    }
    case RunEnd::Interrupted:
      counts.interrupted = true;
      if (toStdout)
        FailureLine(job.source, tarvik::Format("interrupted; the first %llu bytes of the image had gone to standard "
                                               "output",
                                               static_cast<unsigned long long>(outcome.bytesWritten)));
      else
        FailureLine(job.source, args.keepPartial ? "interrupted; what was written so far was kept"
                                                 : "interrupted; the destination was not written");
      break;
    case RunEnd::Failed:
      ++counts.failed;
      counts.usage = counts.usage || outcome.failure == tarvik::Failure::BlockSize;
      FailureLine(job.source, FailureWords(outcome, job.destination, args.keepPartial));
      break;
  }
}

}  // namespace

bool WritePlaylists(const Arguments& args, const std::vector<std::string>& images) {
  bool written = true;
  for (const tarvik::Playlist& playlist : tarvik::PlaylistsFor(images)) {
    const std::string text = tarvik::PlaylistText(playlist);
    std::ifstream existing(playlist.path, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
    if (existing.is_open() && before == text) continue;
    if (existing.is_open() && !args.force) {
      if (args.verbosity != Verbosity::Quiet)
        FailureLine(playlist.path, "left as it is: it lists other files than the game's discs here (-f replaces it)");
      continue;
    }
    try {
      tarvik::File file = tarvik::File::CreateAside(playlist.path);
      file.Write(text.data(), text.size());
      file.Commit(args.sync ? tarvik::File::Durability::Synced : tarvik::File::Durability::WhenReplacing);
    } catch (const tarvik::FileError& error) {
      PrintLine(stderr, "tarvik-cli: " + FileErrorWords(error));
      written = false;
      continue;
    }
    if (args.verbosity != Verbosity::Quiet)
      std::printf("%s lists %zu disc%s\n", std::filesystem::path(playlist.path).filename().c_str(),
                  playlist.discs.size(), playlist.discs.size() == 1 ? "" : "s");
  }
  return written;
}

int Convert(const Arguments& args) {
  std::vector<Job> jobs;
  std::vector<std::string> passedOver;
  std::size_t others = 0;
  try {
    jobs = PlanJobs(args, &passedOver, &others);
  } catch (const UsageError& error) {
    PrintLine(stderr, "tarvik-cli: " + error.message);
    return kExitUsage;
  } catch (const std::exception& error) {
    PrintLine(stderr, std::string("tarvik-cli: ") + error.what());
    return kExitFailed;
  }
  if (args.verbosity != Verbosity::Quiet)
    for (const std::string& line : passedOver) PrintLine(stderr, "tarvik-cli: " + line + "; passed over");
  const bool found = !jobs.empty();
  for (const auto& [job, writer] : TakeOutOwnDestinations(jobs))
    if (args.verbosity != Verbosity::Quiet)
      FailureLine(job.source, writer.empty() ? "its destination " + job.destination +
                                                   " is a source in this batch, so it is not written; left as it is"
                                             : "is the destination of " + writer +
                                                   " in this batch, so it is not a source in it; left as it is");
  if (found && jobs.empty()) return kExitCompleted;
  if (jobs.empty()) {
    // Every extension a folder is searched for, the last after "or".
    std::string names = args.command == Command::Compress     ? ".iso, .cue"
                        : args.command == Command::Decompress ? tarvik::FormatExtensions(", ") + ", .cue"
                                                              : ".iso, .cue, " + tarvik::FormatExtensions(", ");
    names.replace(names.rfind(", "), 2, " or ");
    std::fprintf(stderr, "tarvik-cli: no %s files found\n", names.c_str());
    return kExitFailed;
  }
  const bool toStdout = std::any_of(jobs.begin(), jobs.end(),
                                    [](const Job& job) { return job.destination == tarvik::kStandardOutputName; });
  if (toStdout && jobs.size() > 1) {
    std::fprintf(stderr, "tarvik-cli: standard output takes one image: give one FILE with -c\n");
    return kExitUsage;
  }
  if (toStdout && !jobs[0].compress && isatty(STDOUT_FILENO) == 1) {
    std::fprintf(stderr, "tarvik-cli: standard output is a terminal; send it to a file or a pipe\n");
    return kExitFailed;
  }
  // What a profile picked, and what the options given beside it make that
  // its reader cannot play.
  if (args.profile && jobs[0].compress) {
    const ContainerKind format = args.format.value_or(args.profile->format);
    std::uint32_t block = args.blockBytes != 0 ? args.blockBytes : 2048;
    // A CD is written in the hunks of a CD CHD, whatever the profile's: said as written.
    Job first = jobs[0];
    first.format = format;
    if (WritesCdChd(args, first)) block = tarvik::CdHunkBytesFor(block);
    if (const std::string why = tarvik::WhyReaderCannotPlay(*args.profile, format, block); !why.empty())
      PrintLine(stderr, "tarvik-cli: warning: " + why);
    if (args.verbosity != Verbosity::Quiet)
      PrintLine(stdout, "Writing " + tarvik::WritingWords(*args.profile, format, block));
  }
  ConsoleSurface::CatchInterrupt();
  BatchCounts counts;
  const int count = static_cast<int>(jobs.size());
  const auto start = std::chrono::steady_clock::now();
  int ran = 0;
  for (; ran < count && !counts.interrupted && !ConsoleSurface::Interrupted(); ++ran)
    ConvertOne(args, jobs[ran], ran + 1, count, counts);
  if (ConsoleSurface::Interrupted() && !counts.interrupted) {
    if (ran == count) {
      // Every job had ended, its source removed where asked: the batch is
      // done, whatever came after.
      PrintLine(stderr, "tarvik-cli: interrupted after the run had completed" +
                            (counts.lastRemoved.empty() ? std::string() : ": " + counts.lastRemoved + " removed"));
    } else {
      counts.interrupted = true;
    }
  }
  if (!counts.interrupted && args.m3u && !WritePlaylists(args, counts.chds)) ++counts.failed;
  if (others > 0 && args.verbosity != Verbosity::Quiet)
    PrintLine(stdout, tarvik::Counted(others, "file") + " in archives that " + (others == 1 ? "is" : "are") +
                          " no disc image passed over");
  if (count > 1 && args.verbosity != Verbosity::Quiet) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t image = counts.imageBytes;
    const std::uint64_t packed = counts.packedBytes;
    std::printf("%d converted, %d failed, %d skipped%s; %s in, %s out (%llu %%), %.0f s\n", counts.converted,
                counts.failed, counts.skipped, counts.interrupted ? ", then interrupted" : "",
                HumanBytes(counts.bytesIn).c_str(), HumanBytes(counts.bytesOut).c_str(),
                image > 0 ? static_cast<unsigned long long>(packed * 100 / image) : 0ull, seconds);
  }
  if (counts.interrupted) return InterruptedStatus();
  // Skipped files were not converted: a script learns it, unless it asked
  // for that.
  const bool skipsFail = counts.skipped > 0 && !args.skipExisting;
  if (skipsFail && count > 1 && args.verbosity != Verbosity::Quiet)
    std::printf("%d skipped because their destinations exist: -f replaces them; --skip-existing exits 0\n",
                counts.skipped);
  if (counts.usage) return kExitUsage;
  return counts.failed > 0 || skipsFail ? kExitFailed : kExitCompleted;
}

}  // namespace tarvik::cli
