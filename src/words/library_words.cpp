/*
 * Turns the results of a library check into text for the user. ReportLine writes one image's line
 * from the first outcome that applies, with UnsoundWords, ListWords and GameWords supplying its
 * parts; SummaryLine and NameAndDiscLine each make a whole line of their own. No state is kept
 * between calls, and an empty string from a helper means there is nothing to say.
 */
#include "words/library_words.h"

#include <filesystem>

#include "core/run_text.h"

namespace tarvik {

std::string ListWords(const DiscLookup& found, int tracks) {
  switch (found.verdict) {
    case DiscVerdict::Matches: {
      // Games that share one disc are all named.
      std::string words = "matches: ";
      // The first entry gets no separator, so two games read "A (A.iso); B (B.iso)"; with two
      // tracks each bracket holds "2 tracks" instead.
      for (const DiscEntry* entry : found.matches)
        words += (entry == found.matches.front() ? "" : "; ") + entry->game + " (" +
                 (tracks > 0 ? Format("%d track%s", tracks, tracks == 1 ? "" : "s") : entry->rom) + ")";
      return words;
    }
    case DiscVerdict::Differs:
      // A serial takes precedence over a differing track. All three wordings read found.entry, so
      // it must be set for this verdict.
      if (!found.serial.empty())
        return "a dump of " + found.entry->game + " (" + found.serial + ") that differs from the list's: not the good dump";
      if (found.differingTrack > 0)
        return Format("differs from %s: track %d is not the good dump's %s", found.entry->game.c_str(),
                      found.differingTrack, found.entry->rom.c_str());
      return "differs from " + found.entry->game + ": not the good dump";
    case DiscVerdict::NotListed: break;
  }
  return "not in the list";
}

std::string GameWords(const GameIdentity& game) {
  if (!game.Found()) return {};
  return " (" + game.id + (game.title.empty() ? "" : ", " + game.title) + ")";
}

std::string NameAndDiscLine(const std::string& path, const GameIdentity& game) {
  // Just the last path component is searched, so an ID in a folder's name does not count.
  const std::string named = GameIdInName(std::filesystem::path(path).filename().string());
  if (!game.Found() || named.empty() || named == game.id) return {};
  return path + ": its name carries the game ID " + named + ", but the disc in it is " + game.id +
         (game.title.empty() ? "" : " (" + game.title + ")");
}

std::string UnsoundWords(const VerifyReport& report) {
  if (report.damagedBlocks > 0)
    return Format("%llu of %s damaged", static_cast<unsigned long long>(report.damagedBlocks),
                  Counted(report.blocks, "block").c_str());
  // Reached only when no block is damaged, which lets the words say that every block restores.
  if (report.whole == WholeImageCheck::Differs)
    return "every block restores, but the image does not match the SHA-1 the file holds";
  return {};
}

std::string SummaryLine(const ListSummary& summary, std::size_t inNoList) {
  // The plural follows the total, not the number held: "1 of 1 game", but "1 of 2 games".
  return Format("%s: %s of %s game%s, %s bad dump%s, %s missing; %s file%s in no list", summary.list.c_str(),
                Thousands(summary.have).c_str(), Thousands(summary.games).c_str(), summary.games == 1 ? "" : "s",
                Thousands(summary.bad).c_str(),
                summary.bad == 1 ? "" : "s", Thousands(summary.missing).c_str(), Thousands(inNoList).c_str(),
                inNoList == 1 ? "" : "s");
}

std::string ReportLine(const LibraryImage& image) {
  const std::string& path = image.path;
  const VerifyReport& report = image.report;
  // Order matters: a refusal's message stands alone without the path, and an interrupted or
  // unopened image is told as such before its block counts or list verdict are used.
  if (image.refusal) return image.refusal->what();
  if (report.interrupted) return path + ": interrupted";
  if (report.open != ImageOpenResult::Ok)
    return path + ": not read as an image" + (report.problem.empty() ? "" : ": " + report.problem);
  if (const std::string unsound = UnsoundWords(report); !unsound.empty()) return path + ": " + unsound;
  if (!image.found) return path + ": sound";
  return path + ": " + ListWords(*image.found, static_cast<int>(report.tracks.size())) +
         (image.found->verdict == DiscVerdict::NotListed ? GameWords(image.game) : "");
}

}  // namespace tarvik
