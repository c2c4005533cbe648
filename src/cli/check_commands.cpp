// info and verify: what files say of themselves, and whether every block
// restores (with the image's checksums and disc lists on request).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "cli/commands.h"
#include "core/formats/cue_image.h"
#include "cli/console_surface.h"
#include "cli/report_text.h"
#include "core/check_cache.h"
#include "platform/path_names.h"
#include "core/disc_list.h"
#include "core/formats/cue_writer.h"
#include "core/formats/image_reader.h"
#include "core/game_id.h"
#include "core/image_check.h"
#include "core/library.h"
#include "core/library_check.h"
#include "core/library_rename.h"
#include "core/formats/cue_sheet.h"
#include "words/library_words.h"
#include "core/archive_source.h"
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

namespace {

std::string GameJson(const tarvik::GameIdentity& game) {
  if (!game.Found()) return {};
  std::string json = ", \"game_id\": " + JsonString(game.id) + ", \"console\": " + JsonString(game.console);
  if (!game.title.empty()) json += ", \"title\": " + JsonString(game.title);
  return json;
}

}  // namespace

// Whether a file refused as no compressed image is an uncompressed one: an
// image with its volume descriptor, or any file named as an ISO.
bool IsPlainImage(tarvik::Failure refusal, const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return refusal == tarvik::Failure::SourceIsIso || (refusal == tarvik::Failure::NotAnImage && extension == ".iso");
}

// What info says of an uncompressed image: its size and its sectors, as
// InfoText() and InfoJson() say them of a compressed one.
std::string PlainImageInfo(const Arguments& args, const std::string& path) {
  const std::uint64_t bytes = tarvik::FilesBytesOf(path);
  const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  if (args.json)
    return tarvik::Format("{\"file\": %s, \"format\": \"iso\", \"total_bytes\": %llu, \"sectors\": %llu}\n",
                          JsonString(path).c_str(), n(bytes), n(bytes / 2048));
  return Escaped(path) + "\n" + "  format         ISO (an uncompressed image)\n" +
         tarvik::Format("  image size     %llu bytes (%s)\n", n(bytes), HumanBytes(bytes).c_str()) +
         tarvik::Format("  sectors        %llu of 2048 bytes%s\n", n(bytes / 2048),
                        bytes % 2048 != 0 ? tarvik::Format(", and %llu bytes more", n(bytes % 2048)).c_str() : "") +
         "\n";
}

int Info(const Arguments& args) {
  int status = kExitCompleted;
  std::vector<std::string> problems;
  const std::vector<std::string> files = tarvik::FindLibraryImages(args.paths, problems, true);
  for (const std::string& problem : problems) {
    PrintLine(stderr, "tarvik-cli: " + problem);
    status = kExitFailed;
  }
  for (const std::string& path : files) {
    tarvik::ImageInfo info;
    try {
      info = tarvik::ReadImageInfo(path);
    } catch (const tarvik::FileError& error) {
      RefusedBySystem(args, path, error);
      status = kExitFailed;
      continue;
    }
    // A plain ISO has no header: its size and sectors, and its game below.
    const bool plain = info.open != tarvik::ImageOpenResult::Ok && IsPlainImage(info.refusal, path);
    if (info.open != tarvik::ImageOpenResult::Ok && !plain) {
      Refused(args, path, info.problem.empty() ? RefusalWords(info.refusal) : info.problem);
      status = kExitFailed;
      continue;
    }
    if (!plain && !info.consistent) status = kExitFailed;
    // The game the disc names, read through its directory.
    tarvik::GameIdentity game;
    try {
      game = tarvik::GameIdentityOf(path);
    } catch (const tarvik::FileError& error) {
      game.problem = error.Reason();
    }
    std::string text = plain ? PlainImageInfo(args, path) : args.json ? InfoJson(path, info) : InfoText(path, info);
    if (args.json) {
      text.resize(text.size() - 2);  // "}\n"
      if (game.Found()) text += GameJson(game);
      else if (!game.problem.empty()) text += ", \"game_problem\": " + JsonString(game.problem);
      text += "}\n";
    } else {
      text.pop_back();  // the blank line after it
      if (game.Found()) text += "  game           " + game.id + " (" + game.console + ")\n";
      else if (!game.problem.empty()) text += "  game           none read: " + Escaped(game.problem) + "\n";
      if (!game.title.empty()) text += "  title          " + Escaped(game.title) + "\n";
      text += "\n";
    }
    std::fputs(text.c_str(), stdout);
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

namespace {
// Tells what was found of one image that opened: its line (or object), its
// checksums with --hash, what the lists say. False when it is not sound or
// the lists do not match it.
bool TellVerified(const Arguments& args, const std::string& path, const tarvik::VerifyReport& report,
                  const std::optional<tarvik::DiscLookup>& found, const tarvik::GameIdentity& game, bool cached) {
  const bool lookUp = !args.dats.empty();
  bool fine = report.Sound();
  if (found && found->verdict != tarvik::DiscVerdict::Matches) fine = false;
  if (args.json) {
    std::string json = VerifyJson(path, report);
    json.resize(json.size() - 2);  // "}\n"
    if (found) {
      json += tarvik::Format(", \"list\": \"%s\"", found->verdict == tarvik::DiscVerdict::Matches  ? "matches"
                                                   : found->verdict == tarvik::DiscVerdict::Differs ? "differs"
                                                                                                 : "not_listed");
      if (found->entry) json += ", \"game\": " + JsonString(found->entry->game) + ", \"rom\": " + JsonString(found->entry->rom);
      if (found->entry && !found->entry->serials.empty()) json += ", \"serials\": " + JsonString(found->entry->serials);
      if (found->matches.size() > 1) {
        json += ", \"games\": [";
        for (const tarvik::DiscEntry* entry : found->matches)
          json += (entry == found->matches.front() ? "" : ", ") + std::string("{\"game\": ") + JsonString(entry->game) +
                  ", \"rom\": " + JsonString(entry->rom) + "}";
        json += "]";
      }
    }
    json += GameJson(game);
    if (cached) json += ", \"cached\": true";
    std::fputs((json + "}\n").c_str(), stdout);
  } else if (const std::string unsound = tarvik::UnsoundWords(report); !unsound.empty()) {
    FailureLine(path, unsound);
  } else if (args.verbosity != Verbosity::Quiet || args.hash) {
    PrintLine(stdout, path + ": " + VerifyWords(report, args.hash || lookUp) + (cached ? " (unchanged since it was checked)" : ""));
    if (report.digests && args.hash) std::fputs(DigestsText(*report.digests, report.tracks).c_str(), stdout);
  }
  // Quiet: only images that do not match are told.
  if (found && !args.json && (args.verbosity != Verbosity::Quiet || found->verdict != tarvik::DiscVerdict::Matches))
    PrintLine(stdout, path + ": " + tarvik::ListWords(*found, static_cast<int>(report.tracks.size())) +
                          (found->verdict == tarvik::DiscVerdict::NotListed ? tarvik::GameWords(game) : ""));
  // A name that carries another game's ID than the disc inside.
  if (const std::string line = tarvik::NameAndDiscLine(path, game); !args.json && !line.empty()) PrintLine(stdout, line);
  std::fflush(stdout);
  return fine;
}

// The lists named with --dat, loaded; false (said) when one cannot be.
bool LoadLists(const Arguments& args, tarvik::DiscLists& lists, int& status) {
  for (const std::string& dat : args.dats) {
    try {
      tarvik::DiscListLoad load = tarvik::LoadDiscList(dat, [] { return ConsoleSurface::Interrupted(); });
      if (load.interrupted) {
        FailureLine(dat, "interrupted while the list was read");
        status = InterruptedStatus();
        return false;
      }
      if (!load.ok) {
        FailureLine(dat, load.problem);
        status = kExitFailed;
        return false;
      }
      const bool added = lists.Add(std::move(load.entries), std::move(load.header), dat,
                                   [] { return ConsoleSurface::Interrupted(); });
      if (!added || ConsoleSurface::Interrupted()) {
        FailureLine(dat, "interrupted while the list was read");
        status = InterruptedStatus();
        return false;
      }
    } catch (const tarvik::FileError& error) {
      PrintLine(stderr, "tarvik-cli: " + FileErrorWords(error));
      status = kExitFailed;
      return false;
    }
  }
  return true;
}

// Each image on its own, in order, on every core: what verify does without
// a list.
int VerifyEach(const Arguments& args, const std::vector<std::string>& files, int status) {
  const int count = static_cast<int>(files.size());
  int sound = 0;
  for (int k = 0; k < count; ++k) {
    const std::string& path = files[k];
    ProgressLine progress(StderrIsTerminal() && args.verbosity != Verbosity::Quiet,
                          std::filesystem::path(path).filename().string(), ImageBytes(path), k + 1, count);
    DamageReport damage(path, args.verbosity == Verbosity::Verbose, progress, args.json ? stderr : stdout);
    damage.fileBytes = tarvik::FilesBytesOf(path);
    tarvik::VerifyReport report;
    try {
      tarvik::RunOptions options{args.threads};
      options.hashImage = args.hash;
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
    // An uncompressed image has nothing to check without its checksums:
    // said, and not taken for a fault.
    if (report.open != tarvik::ImageOpenResult::Ok && IsPlainImage(report.refusal, path)) {
      if (args.json)
        std::printf("{\"file\": %s, \"format\": \"iso\", \"checked\": false}\n", JsonString(path).c_str());
      else if (args.verbosity != Verbosity::Quiet)
        PrintLine(stdout, path + ": an uncompressed image, which holds no checksum to prove; --hash gives its "
                                 "checksums, --dat checks them against a disc list");
      ++sound;
      continue;
    }
    if (report.open != tarvik::ImageOpenResult::Ok) {
      Refused(args, path, report.problem.empty() ? RefusalWords(report.refusal) : report.problem);
      status = kExitFailed;
      continue;
    }
    if (TellVerified(args, path, report, std::nullopt, {}, false)) ++sound;
    else status = kExitFailed;
  }
  if (count > 1 && !args.json && args.verbosity != Verbosity::Quiet)
    PrintLine(stdout, sound == count ? tarvik::Format("%d images checked, every one sound", count)
                                     : tarvik::Format("%d images checked: %d sound, %d not", count, sound, count - sound));
  return status;
}

// A name quoted for the shell, so that a log of renames can be undone.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string StemOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A name from a list, as a file name: no folders, nothing the file system
// refuses.
bool UsableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The cue sheet's text with each FILE line's name replaced as `names` (old
// file name to new) says, in every form the sheet reader takes (double or
// single quotes, a bare name, the keyword in any case, a byte-order mark);
// the rest of every line as it was.
std::string RewrittenSheet(const std::string& text, const std::map<std::string, std::string>& names) {
  std::string out;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    const bool first = start == 0;
    start = end;
    const std::size_t mark = first && line.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const std::size_t word = line.find_first_not_of(" \t", mark);
    if (word != std::string::npos && line.size() > word + 5 && (line[word + 4] == ' ' || line[word + 4] == '\t')) {
      std::string keyword = line.substr(word, 4);
      for (char& c : keyword) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      if (keyword == "FILE") {
        std::size_t nameAt = line.find_first_not_of(" \t", word + 4);
        std::size_t nameEnd = std::string::npos;
        bool quoted = false;
        if (nameAt != std::string::npos && (line[nameAt] == '"' || line[nameAt] == '\'')) {
          quoted = true;
          nameEnd = line.find(line[nameAt], nameAt + 1);
          ++nameAt;
        } else if (nameAt != std::string::npos) {
          nameEnd = line.find_first_of(" \t\r\n", nameAt);
        }
        if (nameAt != std::string::npos && nameEnd != std::string::npos) {
          const auto renamed = names.find(line.substr(nameAt, nameEnd - nameAt));
          if (renamed != names.end())
            line = line.substr(0, quoted ? nameAt - 1 : nameAt) + "\"" + renamed->second + "\"" +
                   line.substr(quoted ? nameEnd + 1 : nameEnd);
        }
      }
    }
    out += line;
  }
  return out;
}

// --rename: a matched image takes its game's name from the list, with its
// own extension; a CUE/BIN set is renamed whole, each track file as the
// list's entry of its bytes, its sheet's FILE lines rewritten. Never over
// an existing file, always in its own folder, one rename at a time a
// folder, and only while its files are the ones checked (`identity`). Each
// rename one line. The image's path as it is now.
std::string RenameMatched(const Arguments& args, const std::string& path, const std::string& identity,
                          const tarvik::VerifyReport& report, const tarvik::DiscLookup& found,
                          const tarvik::LibraryTally& tally, int& status) {
  const std::filesystem::path where(path);
  const std::string folder = where.parent_path().string();
  const std::string lockFolder = folder.empty() ? "." : folder;
  const auto inFolder = [&](const std::string& name) { return folder.empty() ? name : folder + "/" + name; };
  std::optional<tarvik::FolderRenameLock> lock;
  if (!args.dryRun) {
    lock.emplace(lockFolder, [&] { PrintLine(stderr, "tarvik-cli: " + lockFolder + ": waiting for another rename in this folder"); });
    tarvik::FinishKilledRenames(lockFolder);
  }
  // The files renamed are the files checked, as they were then.
  if (tarvik::FilesIdentityOf(path) != identity) {
    FailureLine(path, "not renamed: it changed since it was checked");
    status = kExitFailed;
    return path;
  }
  // Every name taken from the list, checked before any is used.
  std::string refused;
  const auto named = [&](const std::string& name) {
    if (!UsableName(name) && refused.empty()) refused = name;
    return inFolder(name);
  };
  const tarvik::DiscEntry& entry = *found.entry;
  tarvik::ImageRename plan;
  if (report.format != tarvik::ContainerKind::Cue) {
    // A CD in one file (a CHD) is named as its game: its list entries are its track files.
    const std::string name = report.tracks.empty() ? StemOf(entry.rom) : entry.game;
    plan.files.push_back({path, named(name + where.extension().string())});
  } else {
    // The game's track files and sheet, as the list names them.
    const tarvik::GameRecord* record = nullptr;
    for (const tarvik::GameRecord& game : tally.Games())
      if (game.list == entry.list && game.game == entry.game) record = &game;
    std::vector<const tarvik::DiscEntry*> bins;
    std::string sheet = entry.game + ".cue";
    for (const tarvik::DiscEntry* rom : record ? record->roms : std::vector<const tarvik::DiscEntry*>{}) {
      if (tarvik::IsCueSetName(rom->rom)) sheet = rom->rom;
      else bins.push_back(rom);
    }
    tarvik::File file = tarvik::File::OpenRead(path);
    tarvik::ImageOpening opening = tarvik::OpenImage(file);
    if (!opening.reader) return path;
    std::vector<std::string> files;
    for (const tarvik::Track& track : opening.reader->TheDisc().tracks)
      if (std::find(files.begin(), files.end(), track.file) == files.end()) files.push_back(track.file);
    if (files.size() != bins.size() || report.tracks.size() != files.size()) {
      FailureLine(path, "not renamed: its tracks are not in one file each, as the list has them");
      return path;
    }
    for (const std::string& bin : files)
      if (std::filesystem::path(bin).parent_path() != where.parent_path()) {
        FailureLine(path, "not renamed: its track files are not beside its sheet");
        return path;
      }
    std::string sheetText;
    sheetText.resize(static_cast<std::size_t>(file.ImageSize().value_or(0)));
    sheetText.resize(file.ReadAt(0, sheetText.data(), sheetText.size()));
    // Each track file takes the name of the list's entry that holds its
    // bytes, as the lookup matched them (the list may give them in another
    // order than the tracks).
    std::map<std::string, std::string> names;
    const std::vector<const tarvik::DiscEntry*> entryOf = tarvik::MatchTracks(bins, report.tracks);
    for (std::size_t t = 0; t < files.size(); ++t) {
      if (!entryOf[t]) {
        FailureLine(path, "not renamed: its track " + std::to_string(t + 1) + " is none of the game's track files");
        return path;
      }
      plan.files.push_back({files[t], named(entryOf[t]->rom)});
      names[std::filesystem::path(files[t]).filename().string()] = entryOf[t]->rom;
    }
    plan.sheetText = RewrittenSheet(sheetText, names);
    plan.sheet = tarvik::FileRename{path, named(sheet)};
    // The sheet as rewritten must name the new track files, each in its
    // place: a form of sheet the rewrite does not know is refused before
    // anything moves.
    const tarvik::CueReading again = tarvik::ReadCueSheet(plan.sheetText);
    bool namesNew = again.problem.empty() && again.sheet.files.size() == plan.files.size();
    for (std::size_t t = 0; namesNew && t < plan.files.size(); ++t)
      namesNew = again.sheet.files[t] == std::filesystem::path(plan.files[t].to).filename().string();
    if (!refused.empty()) {
      // told below
    } else if (!namesNew) {
      FailureLine(path, "not renamed: its sheet is written in a form whose FILE lines Tarvik cannot rewrite");
      status = kExitFailed;
      return path;
    }
  }
  if (!refused.empty()) {
    FailureLine(path, "not renamed: the list's name " + refused + " is no file name");
    return path;
  }
  std::vector<tarvik::FileRename> all = plan.files;
  if (plan.sheet) all.push_back(*plan.sheet);
  bool unchanged = true;
  for (const tarvik::FileRename& r : all) {
    if (r.from == r.to) continue;
    unchanged = false;
    std::error_code ignored;
    if (std::filesystem::exists(std::filesystem::symlink_status(r.to, ignored))) {
      FailureLine(path, "not renamed: " + r.to + " is there already");
      status = kExitFailed;
      return path;
    }
  }
  if (unchanged) return path;
  if (args.dryRun) {
    for (const tarvik::FileRename& r : all)
      if (r.from != r.to) PrintLine(stdout, "would rename " + Quoted(r.from) + " " + Quoted(r.to));
    return path;
  }
  try {
    tarvik::RenameImage(plan);
  } catch (const tarvik::FileError& error) {
    PrintLine(stderr, std::string("tarvik-cli: ") + error.what() + " (nothing renamed)");
    status = kExitFailed;
    return path;
  }
  for (const tarvik::FileRename& r : all)
    if (r.from != r.to) PrintLine(stdout, "renamed " + Quoted(r.from) + " " + Quoted(r.to));
  return all.back().to;
}

// What the check proved kept for the next one; a cache that cannot be
// written is told (once: a check saves it once), and the check goes on.
void SaveCache(tarvik::LibraryCheck& check, const tarvik::LibraryCheckOptions& options) {
  if (!check.SaveCache())
    PrintLine(stderr, "tarvik-cli: warning: " + options.cachePath +
                          " cannot be written, so the next check reads every image again");
}

// Every image found, checked against the lists on every core, told in
// order; then each list's summary, the missing games, the renames.
int CheckLibrary(const Arguments& args, const tarvik::DiscLists& lists, const std::vector<std::string>& files,
                 int status) {
  tarvik::LibraryCheckOptions options;
  options.threads = args.threads;
  options.useCache = args.useCache;
  // Ctrl-C is seen by the workers at once (the signal's flag is an atomic
  // of its own), and the caller's thread may stop them too.
  std::atomic<bool> stopAsked{false};
  options.stopped = [&] { return stopAsked.load() || ConsoleSurface::Interrupted(); };
  tarvik::LibraryCheck check(lists, files, options);
  std::vector<std::string> matched;  // the images that match, under their names now
  const int count = static_cast<int>(check.Count());
  int renamed = 0;  // images renamed
  for (int k = 0; k < count; ++k) {
    const std::string& path = files[static_cast<std::size_t>(k)];
    // Ctrl-C between two images, cached ones and renames included: the
    // image in hand was finished, nothing after it is started.
    if (ConsoleSurface::Interrupted()) {
      stopAsked = true;
      SaveCache(check, options);
      FailureLine(path, "interrupted");
      if (args.rename)
        PrintLine(stderr, tarvik::Format("tarvik-cli: interrupted: %d image%s renamed, the others left as they are",
                                         renamed, renamed == 1 ? "" : "s"));
      return InterruptedStatus();
    }
    const bool cached = check.Cached(static_cast<std::size_t>(k));
    ProgressLine progress(!cached && StderrIsTerminal() && args.verbosity != Verbosity::Quiet,
                          std::filesystem::path(path).filename().string(), cached ? 0 : ImageBytes(path), k + 1, count);
    tarvik::LibraryImage& image = check.Next(static_cast<std::size_t>(k), [&](std::uint64_t done, std::uint64_t total) {
      if (ConsoleSurface::Interrupted()) stopAsked = true;
      progress.Show(total > 0 ? static_cast<std::int64_t>(done * 100 / total) : 0);
    });
    progress.Clear();
    if (image.refusal) {
      RefusedBySystem(args, path, *image.refusal);
      status = kExitFailed;
      continue;
    }
    const tarvik::VerifyReport& report = image.report;
    if (report.interrupted) {
      FailureLine(path, "interrupted");
      SaveCache(check, options);
      return InterruptedStatus();
    }
    if (report.open != tarvik::ImageOpenResult::Ok) {
      Refused(args, path, report.problem.empty() ? RefusalWords(report.refusal) : report.problem);
      status = kExitFailed;
      continue;
    }
    DamageReport damage(path, args.verbosity == Verbosity::Verbose, progress, args.json ? stderr : stdout);
    damage.fileBytes = tarvik::FilesBytesOf(path);
    for (const tarvik::BlockProblem& problem : image.problems) damage.Add(problem);
    damage.Flush();
    if (image.moreProblems > 0)
      FailureLine(path, tarvik::Format("and %llu more damaged blocks", static_cast<unsigned long long>(image.moreProblems)));
    if (!TellVerified(args, path, report, image.found, image.game, image.cached)) status = kExitFailed;
    if (!image.found || image.found->verdict != tarvik::DiscVerdict::Matches) continue;
    std::string now = path;
    // An image inside an archive is neither renamed nor named in a playlist.
    const bool inArchive = (args.rename || args.listDiscs) && tarvik::ArchiveImageOf(path);
    if (args.rename && inArchive) {
      if (args.verbosity != Verbosity::Quiet)
        PrintLine(stdout, path + ": not renamed: an image inside an archive keeps its name (the archive is not renamed yet)");
    } else if (args.rename) {
      try {
        now = RenameMatched(args, path, image.identity, report, *image.found, check.Tally(), status);
      } catch (const tarvik::FileError& error) {
        PrintLine(stderr, "tarvik-cli: " + FileErrorWords(error));
        status = kExitFailed;
      }
      if (now != path) {
        check.Renamed(image, now);
        ++renamed;
      }
    }
    if (!inArchive) matched.push_back(now);
  }
  SaveCache(check, options);
  if (ConsoleSurface::Interrupted()) {
    PrintLine(stderr, "tarvik-cli: interrupted");
    return InterruptedStatus();
  }

  const tarvik::LibraryTally& tally = check.Tally();
  const std::size_t inNoList = check.InNoList();
  for (const tarvik::ListSummary& summary : tally.Summaries()) {
    if (args.json) {
      std::string json = "{\"list\": " + JsonString(summary.list) +
                         tarvik::Format(", \"games\": %zu, \"have\": %zu, \"bad\": %zu, \"missing\": %zu, \"in_no_list\": %zu",
                                        summary.games, summary.have, summary.bad, summary.missing, inNoList) +
                         ", \"states\": [";
      bool first = true;
      for (const tarvik::GameRecord& game : tally.Games()) {
        if (game.list != summary.list) continue;
        json += (first ? "" : ", ") + std::string("{\"game\": ") + JsonString(game.game) + ", \"state\": \"" +
                (game.state == tarvik::GameState::Have ? "have" : game.state == tarvik::GameState::Bad ? "bad" : "missing") + "\"";
        first = false;
        if (!game.paths.empty()) {
          json += game.state == tarvik::GameState::Have ? ", \"path\": " : ", \"differing_file\": ";
          json += JsonString(game.paths.front()) + ", \"format\": \"" + game.formats.front() + "\"";
        }
        json += "}";
      }
      json += "], \"unknown\": [";
      first = true;
      for (const tarvik::UnknownImage& unknown : tally.Unknown()) {
        json += (first ? "" : ", ") + std::string("{\"file\": ") + JsonString(unknown.path) + ", \"format\": \"" +
                (unknown.plainImage ? "iso" : std::string(tarvik::FormatOf(unknown.format).id)) + "\"" +
                GameJson(unknown.game) + "}";
        first = false;
      }
      std::fputs((json + "]}\n").c_str(), stdout);
    } else if (args.verbosity != Verbosity::Quiet || summary.bad > 0) {
      PrintLine(stdout, tarvik::SummaryLine(summary, inNoList));
    }
  }
  if (!args.missingDat.empty()) {
    const std::vector<tarvik::ListSummary> summaries = tally.Summaries();
    for (const tarvik::ListSummary& summary : summaries) {
      // One list: the file named; several: one file each, the list's name
      // added, made safe to be part of a file name (a list's name steers no
      // path: the file is always written in the folder the user named).
      std::string target = args.missingDat;
      if (summaries.size() > 1) {
        const std::filesystem::path named(args.missingDat);
        target = (named.parent_path() / (named.stem().string() + " (" + tarvik::SafeFileName(summary.list) + ")" +
                                         named.extension().string()))
                     .string();
      }
      const auto header = lists.Headers().find(summary.list);
      const std::string dat = tarvik::MissingGamesDat(tally, summary.list,
                                                      header != lists.Headers().end() ? header->second : tarvik::DiscListHeader{});
      try {
        tarvik::File out = tarvik::File::CreateAside(target);
        out.Write(dat.data(), dat.size());
        out.Commit();
      } catch (const tarvik::FileError& error) {
        PrintLine(stderr, "tarvik-cli: " + FileErrorWords(error));
        status = kExitFailed;
        continue;
      }
      if (!args.json && args.verbosity != Verbosity::Quiet)
        PrintLine(stdout, tarvik::Format("%s lists %s game%s missing or held only as a bad dump", target.c_str(),
                                         tarvik::Thousands(summary.missing + summary.bad).c_str(),
                                         summary.missing + summary.bad == 1 ? "" : "s"));
    }
  }
  if (args.listDiscs && !args.dryRun && !WritePlaylists(args, matched)) status = kExitFailed;
  std::fflush(stdout);
  return status;
}

// Each folder of `files` whose rename lock is free: whether a killed
// rename was put right in any. (A folder where another run renames is put
// right by the rename of an image there, once that run is done.)
bool FinishKilledRenames(const std::vector<std::string>& files) {
  std::set<std::string> folders;
  for (const std::string& file : files) {
    const std::string folder = std::filesystem::path(file).parent_path().string();
    folders.insert(folder.empty() ? "." : folder);
  }
  bool any = false;
  for (const std::string& folder : folders) {
    try {
      tarvik::FolderRenameLock lock(folder, {});
      if (lock.Held()) any = tarvik::FinishKilledRenames(folder) || any;
    } catch (const tarvik::FileError&) {
      // A folder that cannot be locked is told when its image is renamed.
    }
  }
  return any;
}

}  // namespace

// Ends the process at once, its words on their way: the lists of a large
// library take seconds to take apart, which nobody needs to wait for (after
// Ctrl-C, or once a run with lists of a million entries has said all).
constexpr std::size_t kLargeLists = 200000;  // entries
[[noreturn]] void EndNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

int Verify(const Arguments& args) {
  ConsoleSurface::CatchInterrupt();
  int status = kExitCompleted;
  tarvik::DiscLists lists;
  if (!LoadLists(args, lists, status)) {
    if (ConsoleSurface::Interrupted()) EndNow(status);
    return status;
  }
  std::vector<std::string> problems;
  // In a folder, ISO images only where they are hashed (there are no blocks to check).
  std::size_t passedOver = 0, archives = 0;
  std::vector<std::string> files =
      tarvik::FindLibraryImages(args.paths, problems, args.hash || !args.dats.empty(), &passedOver, &archives);
  // What renames killed part way left is put right before anything is
  // looked at: the files are then found under the names they keep.
  if (args.rename && !args.dryRun && FinishKilledRenames(files)) {
    problems.clear();
    passedOver = 0;
    archives = 0;
    files = tarvik::FindLibraryImages(args.paths, problems, true, &passedOver, &archives);
  }
  for (const std::string& problem : problems) {
    PrintLine(stderr, "tarvik-cli: " + problem);
    status = kExitFailed;
  }
  const int result = args.dats.empty() ? VerifyEach(args, files, status) : CheckLibrary(args, lists, files, status);
  if ((result == InterruptedStatus() && ConsoleSurface::Interrupted()) || lists.Size() > kLargeLists) EndNow(result);
  // The folders' links and special files, which no image is read through.
  if (passedOver > 0 && result != InterruptedStatus() && !args.json && args.verbosity != Verbosity::Quiet)
    PrintLine(stdout, tarvik::Format("%zu link%s or special file%s named as images passed over", passedOver,
                                     passedOver == 1 ? "" : "s", passedOver == 1 ? "" : "s"));
  // Archives whose images a check does not read: counted, not left unsaid.
  if (archives > 0 && result != InterruptedStatus() && !args.json && args.verbosity != Verbosity::Quiet)
    PrintLine(stdout, tarvik::Counted(archives, "archive") + " (zip, 7z or RAR) passed over: a check reads the ISO "
                      "images inside archives (with --hash or --dat), not yet their other images");
  return result;
}

}  // namespace tarvik::cli
