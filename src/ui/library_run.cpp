/*
 * Checks a folder of images on a worker thread and gathers two texts: a full report for a file and
 * a short summary for the window. Start launches Check, which sends its progress and result as
 * signals. The handler connected in the constructor then joins the thread and allows the next run.
 * The threads share stop_, which is atomic, while running_ is touched only on the object's own
 * thread.
 */
#include "ui/library_run.h"

#include <QFile>
#include <filesystem>

#include "core/library.h"
#include "core/library_check.h"
#include "core/run_text.h"
#include "platform/file.h"
#include "words/library_words.h"

namespace tarvik {

LibraryRun::LibraryRun(QObject* parent) : QObject(parent) {
  // A queued signal copies its argument, which Qt can do only for a registered type.
  qRegisterMetaType<tarvik::LibraryRunResult>();
  // Connected before anyone else can connect, so on this thread Running() is already false when
  // later slots get the result. The emit is the worker's last step, so the join is short.
  connect(this, &LibraryRun::finished, this, [this] {
    if (thread_.joinable()) thread_.join();
    running_ = false;
  });
}

LibraryRun::~LibraryRun() {
  stop_ = true;
  // Destroying a std::thread that is still joinable ends the program.
  if (thread_.joinable()) thread_.join();
}

void LibraryRun::Start(const DiscLists& lists, const std::string& folder, const std::string& reportPath) {
  if (running_) return;
  running_ = true;
  stop_ = false;
  // The strings are copied into the thread; the lists are only referred to.
  thread_ = std::thread([this, &lists, folder, reportPath] { Check(lists, folder, reportPath); });
}

void LibraryRun::Check(const DiscLists& lists, const std::string& folder, const std::string& reportPath) {
  std::vector<std::string> problems;
  const std::vector<std::string> files = FindLibraryImages({folder}, problems);
  LibraryCheckOptions options;
  options.stopped = [this] { return stop_.load(); };
  LibraryCheck check(lists, files, options);
  std::string report = "Tarvik: " + folder + "\n\n";
  for (const std::string& problem : problems) report += problem + "\n";
  LibraryRunResult result;
  // The images the box names, under their own headings: bad dumps and
  // damaged images, and those in no list.
  QString worst, unknown;
  int named = 0, unnamed = 0;
  const int count = static_cast<int>(check.Count());
  for (int k = 0; k < count; ++k) {
    const std::string name = std::filesystem::path(files[static_cast<std::size_t>(k)]).filename().string();
    emit imageStarted(k, count, QString::fromStdString(name));
    const LibraryImage& image = check.Next(static_cast<std::size_t>(k), [&](std::uint64_t done, std::uint64_t total) {
      // With 4 images, half of the second (k = 1) gives (100 + 50) / 4 = 37.
      emit progress(static_cast<int>((k * 100 + (total > 0 ? done * 100 / total : 0)) / std::max(count, 1)));
    });
    // The image cut short gets no line, but the cache, the tallies and the report are still
    // written for those before it.
    if (image.report.interrupted) {
      result.interrupted = true;
      break;
    }
    const std::string line = ReportLine(image);
    report += line + "\n";
    if (const std::string other = NameAndDiscLine(image.path, image.game); !other.empty()) report += other + "\n";
    const bool fine = image.found && image.found->verdict == DiscVerdict::Matches;
    if (!fine) {
      result.warns = true;
      const QString shown = "\n" + QString::fromStdString(line).mid(static_cast<int>(folder.size()) + 1);
      if (image.found && image.found->verdict == DiscVerdict::NotListed) {
        // Counting goes on past the eight shown, so ten images give eight names and "...", and
        // exactly eight give no dots.
        if (unnamed++ < 8) unknown += shown;
      } else if (named++ < 8) {
        worst += shown;
      }
    }
  }
  check.SaveCache();
  emit progress(100);
  QString summary;
  report += "\n";
  for (const ListSummary& list : check.Tally().Summaries()) {
    const std::string line = SummaryLine(list, check.InNoList());
    report += line + "\n";
    summary += QString::fromStdString(line) + "\n";
  }
  // The games of each list with no good dump here.
  for (const GameRecord& game : check.Tally().Games())
    if (game.state != GameState::Have)
      report += game.list + ": " + (game.state == GameState::Bad ? "bad dump: " : "missing: ") + game.game + "\n";
  if (result.interrupted) summary = "The check was stopped: what was checked so far is in the report.\n" + summary;
  if (!worst.isEmpty()) summary += "\nNo good dump of a listed game:" + worst + (named > 8 ? QString("\n...") : QString());
  if (!unknown.isEmpty()) summary += "\nIn no list:" + unknown + (unnamed > 8 ? QString("\n...") : QString());
  result.summary = summary.trimmed();
  try {
    std::filesystem::create_directories(std::filesystem::path(reportPath).parent_path());
    File file = File::CreateAside(reportPath);
    file.Write(report.data(), report.size());
    file.Commit();
    // Set only after the commit, so an empty path tells the window that no report was saved.
    result.reportPath = QFile::decodeName(reportPath.c_str());
  } catch (const std::exception&) {
    // The box still says what was found.
  }
  emit finished(result);
}

}  // namespace tarvik
