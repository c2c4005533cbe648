// info and verify: what files say of themselves, and whether every block
// restores (with the image's checksums and disc lists on request).
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "core/formats/cue_image.h"
#include "cli/console_surface.h"
#include "cli/report_text.h"
#include "core/disc_list.h"
#include "core/image_check.h"
#include "core/run_text.h"
#include "platform/file.h"

namespace tarvik::cli {

namespace {

// A file info or verify refuses: its line on standard error, and with
// --json its object on standard output, so that a script gets one object
// per file.
void Refused(const Arguments& args, const std::string& path, const std::string& words) {
  FailureLine(path, words);
  if (args.json) {
    std::fputs(ErrorJson(path, words).c_str(), stdout);
    std::fflush(stdout);
  }
}

// A file the system refused to open or read, told as Refused() tells it.
void RefusedBySystem(const Arguments& args, const std::string& path, const tarvik::FileError& error) {
  PrintLine(stderr, "tarvik-cli: " + FileErrorWords(error));
  if (args.json) {
    const std::string prefix = path + ": ";
    std::string words = FileErrorWords(error);
    if (words.rfind(prefix, 0) == 0) words = words.substr(prefix.size());
    std::fputs(ErrorJson(path, words).c_str(), stdout);
    std::fflush(stdout);
  }
}

}  // namespace

int Info(const Arguments& args) {
  int status = kExitCompleted;
  for (const std::string& path : args.paths) {
    tarvik::ImageInfo info;
    try {
      info = tarvik::ReadImageInfo(path);
    } catch (const tarvik::FileError& error) {
      RefusedBySystem(args, path, error);
      status = kExitFailed;
      continue;
    }
    if (info.open != tarvik::ImageOpenResult::Ok) {
      Refused(args, path, info.problem.empty() ? RefusalWords(info.refusal) : info.problem);
      status = kExitFailed;
      continue;
    }
    if (!info.consistent) status = kExitFailed;
    std::fputs((args.json ? InfoJson(path, info) : InfoText(path, info)).c_str(), stdout);
  }
  return status;
}

// Verify's report of damaged blocks: neighbouring blocks with the same
// damage as one range, or every block on its own.
class DamageReport {
 public:
  // `out`: standard output, or standard error where standard output holds
  // JSON.
  DamageReport(const std::string& path, bool everyBlock, ProgressLine& progress, std::FILE* out)
      : path_(path), everyBlock_(everyBlock), progress_(progress), out_(out) {}

  void Add(const tarvik::BlockProblem& problem) {
    if (open_ && !everyBlock_ && problem.block == last_ + 1 && SameDamage(problem)) {
      last_ = problem.block;
      return;
    }
    Flush();
    open_ = true;
    first_ = last_ = problem.block;
    problem_ = problem;
  }

  void Flush() {
    if (!open_) return;
    progress_.Clear();
    PrintLine(out_, DamageLine(path_, first_, last_, problem_, fileBytes));
    std::fflush(out_);
    open_ = false;
  }

  std::uint64_t fileBytes = 0;

 private:
  bool SameDamage(const tarvik::BlockProblem& problem) const {
    if (problem.kind != problem_.kind) return false;
    return problem.kind == tarvik::BlockProblem::Kind::CutShort || problem.what == problem_.what;
  }

  const std::string& path_;
  const bool everyBlock_;
  ProgressLine& progress_;
  std::FILE* const out_;
  bool open_ = false;
  std::uint64_t first_ = 0, last_ = 0;
  tarvik::BlockProblem problem_{};
};

// What a disc list says of an image, after its name: "matches: GAME (ROM)".
// A CD's match names its track count rather than one file.
std::string ListWords(const tarvik::DiscLookup& found, int tracks) {
  switch (found.verdict) {
    case tarvik::DiscVerdict::Matches: {
      // Games that share one disc are all named.
      std::string words = "matches: ";
      for (const tarvik::DiscEntry* entry : found.matches)
        words += (entry == found.matches.front() ? "" : "; ") + entry->game + " (" +
                 (tracks > 0 ? tarvik::Format("%d tracks", tracks) : entry->rom) + ")";
      return words;
    }
    case tarvik::DiscVerdict::Differs:
      if (found.differingTrack > 0)
        return tarvik::Format("differs from %s: track %d is not the good dump's %s", found.entry->game.c_str(),
                              found.differingTrack, found.entry->rom.c_str());
      return "differs from " + found.entry->game + ": not the good dump";
    case tarvik::DiscVerdict::NotListed: break;
  }
  return "not in the list";
}

int Verify(const Arguments& args) {
  ConsoleSurface::CatchInterrupt();
  int status = kExitCompleted;
  tarvik::DiscLists lists;
  for (const std::string& dat : args.dats) {
    try {
      tarvik::DiscListLoad load = tarvik::LoadDiscList(dat, [] { return ConsoleSurface::Interrupted(); });
      if (load.interrupted) {
        FailureLine(dat, "interrupted while the list was read");
        return InterruptedStatus();
      }
      if (!load.ok) {
        FailureLine(dat, load.problem);
        return kExitFailed;
      }
      lists.Add(std::move(load.entries));
    } catch (const tarvik::FileError& error) {
      PrintLine(stderr, "tarvik-cli: " + FileErrorWords(error));
      return kExitFailed;
    }
  }
  const bool lookUp = !args.dats.empty();
  const int count = static_cast<int>(args.paths.size());
  for (int k = 0; k < count; ++k) {
    const std::string& path = args.paths[k];
    ProgressLine progress(StderrIsTerminal() && args.verbosity != Verbosity::Quiet,
                          std::filesystem::path(path).filename().string(), ImageBytes(path), k + 1, count);
    DamageReport damage(path, args.verbosity == Verbosity::Verbose, progress, args.json ? stderr : stdout);
    damage.fileBytes = tarvik::FilesBytesOf(path);
    tarvik::VerifyReport report;
    try {
      tarvik::RunOptions options{args.threads};
      options.hashImage = args.hash || lookUp;
      report = tarvik::VerifyFile(
          path, options,
          [&](std::uint64_t done, std::uint64_t total) {
            progress.Show(total > 0 ? static_cast<std::int64_t>(done * 100 / total) : 100);
            return !ConsoleSurface::Interrupted();
          },
          [&](const tarvik::BlockProblem& problem) { damage.Add(problem); });
    } catch (const tarvik::FileError& error) {
      damage.Flush();
      progress.Clear();
      RefusedBySystem(args, path, error);
      status = kExitFailed;
      continue;
    }
    damage.Flush();
    progress.Clear();
    if (report.interrupted) {
      FailureLine(path, "interrupted");
      return InterruptedStatus();
    }
    if (report.open != tarvik::ImageOpenResult::Ok) {
      Refused(args, path, report.problem.empty() ? RefusalWords(report.refusal) : report.problem);
      status = kExitFailed;
      continue;
    }
    if (!report.Sound()) status = kExitFailed;
    std::optional<tarvik::DiscLookup> found;
    if (lookUp && report.Sound() && report.digests) {
      const std::string name = std::filesystem::path(path).filename().string();
      // A CD is looked up by its tracks (its sheet aside: a CHD keeps none).
      found = report.tracks.empty() ? lists.Find(*report.digests, name) : lists.FindDisc(report.tracks, name);
      if (found->verdict != tarvik::DiscVerdict::Matches) status = kExitFailed;
    }
    if (args.json) {
      std::string json = VerifyJson(path, report);
      if (found) {
        json.resize(json.size() - 2);  // "}\n"
        json += tarvik::Format(", \"list\": \"%s\"", found->verdict == tarvik::DiscVerdict::Matches  ? "matches"
                                                     : found->verdict == tarvik::DiscVerdict::Differs ? "differs"
                                                                                                   : "not_listed");
        if (found->entry) json += ", \"game\": " + JsonString(found->entry->game) + ", \"rom\": " + JsonString(found->entry->rom);
        if (found->matches.size() > 1) {
          json += ", \"games\": [";
          for (const tarvik::DiscEntry* entry : found->matches)
            json += (entry == found->matches.front() ? "" : ", ") + std::string("{\"game\": ") + JsonString(entry->game) +
                    ", \"rom\": " + JsonString(entry->rom) + "}";
          json += "]";
        }
        json += "}\n";
      }
      std::fputs(json.c_str(), stdout);
    } else if (report.damagedBlocks > 0) {
      FailureLine(path, tarvik::Format("%llu of %llu blocks damaged",
                                       static_cast<unsigned long long>(report.damagedBlocks),
                                       static_cast<unsigned long long>(report.blocks)));
    } else if (report.whole == tarvik::WholeImageCheck::Differs) {
      FailureLine(path, "every block restores, but the image does not match the SHA-1 the file holds");
    } else if (args.verbosity != Verbosity::Quiet || args.hash) {
      PrintLine(stdout, path + ": " + VerifyWords(report, args.hash || lookUp));
      if (report.digests && args.hash) std::fputs(DigestsText(*report.digests, report.tracks).c_str(), stdout);
    }
    // Quiet: only images that do not match are told.
    if (found && !args.json && (args.verbosity != Verbosity::Quiet || found->verdict != tarvik::DiscVerdict::Matches))
      PrintLine(stdout, path + ": " + ListWords(*found, static_cast<int>(report.tracks.size())));
    std::fflush(stdout);
  }
  return status;
}

}  // namespace tarvik::cli
