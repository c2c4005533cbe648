#include "core/library_check.h"

#include "core/archive_source.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "core/run_outcome.h"

namespace tarvik {
namespace {

// Damaged blocks kept of one image: memory stays the same whatever the
// damage.
constexpr std::size_t kMostProblems = 4096;

VerifyReport ReportOf(const CheckedImage& image) {
  VerifyReport report;
  report.format = image.format;
  report.plainImage = image.plainImage;
  report.blocks = report.blocksChecked = image.blocks;
  report.fileBytes = image.fileBytes;
  report.whole = image.sha1Checked ? WholeImageCheck::Matches : WholeImageCheck::None;
  report.digests = image.digests;
  report.tracks = image.tracks;
  return report;
}

CheckedImage CheckedOf(const LibraryImage& image) {
  CheckedImage checked;
  checked.format = image.report.format;
  checked.plainImage = image.report.plainImage;
  checked.sha1Checked = image.report.whole == WholeImageCheck::Matches;
  checked.blocks = image.report.blocks;
  checked.fileBytes = image.report.fileBytes;
  checked.digests = *image.report.digests;
  checked.tracks = image.report.tracks;
  checked.game.id = image.game.id;
  checked.game.title = image.game.title;
  checked.game.console = image.game.console;
  return checked;
}

}  // namespace

LibraryCheck::LibraryCheck(const DiscLists& lists, const std::vector<std::string>& files,
                           const LibraryCheckOptions& options)
    : lists_(lists), options_(options), cache_(options.cachePath), tally_(lists) {
  cache_.Load();
  for (const std::string& path : files) {
    auto image = std::make_unique<LibraryImage>();
    image->path = path;
    image->identity = FilesIdentityOf(path);
    if (const std::optional<CheckedImage> known = options_.useCache ? cache_.Find(image->identity) : std::nullopt) {
      image->report = ReportOf(*known);
      image->game = known->game;
      image->cached = image->ready = true;
    } else {
      toRead_.push_back(images_.size());
    }
    images_.push_back(std::move(image));
  }
  // As many images at once as there are cores, each on its share of them.
  const unsigned cores = WorkerCount(RunOptions{options_.threads});
  const unsigned workers = static_cast<unsigned>(std::clamp<std::size_t>(toRead_.size(), 1, cores));
  threadsEach_ = std::max(1u, cores / workers);
  for (unsigned w = 0; w < workers && !toRead_.empty(); ++w) workers_.emplace_back([this] { Work(); });
}

LibraryCheck::~LibraryCheck() {
  stop_ = true;
  for (std::thread& worker : workers_) worker.join();
}

void LibraryCheck::Work() {
  const auto stopping = [this] { return stop_ || (options_.stopped && options_.stopped()); };
  while (!stopping()) {
    const std::size_t j = next_++;
    if (j >= toRead_.size()) break;
    LibraryImage& image = *images_[toRead_[j]];
    try {
      RunOptions options{threadsEach_};
      options.hashImage = true;
      image.report = VerifyFile(
          image.path, options,
          [&](std::uint64_t done, std::uint64_t total) {
            image.done = done;
            image.total = total;
            return !stopping();
          },
          [&](const BlockProblem& problem) {
            if (image.problems.size() < kMostProblems) image.problems.push_back(problem);
            else ++image.moreProblems;
          });
      // An image inside an archive is read in order only: its ID is not looked for.
      if (image.report.Sound() && (!image.report.plainImage || !ArchiveImageOf(image.path)))
        image.game = GameIdentityOf(image.path);
    } catch (const FileError& error) {
      image.refusal = error;
    }
    {
      std::lock_guard lock(mutex_);
      image.ready = true;
    }
    changed_.notify_all();
  }
  // Images never started (a stop) are ready too, as interrupted. They are
  // taken from the queue in one step, so that no worker between its look at
  // the stop and its claim starts one of them while it is handed back.
  if (stopping()) {
    const std::size_t from = next_.exchange(toRead_.size());
    std::lock_guard lock(mutex_);
    for (std::size_t j = from; j < toRead_.size(); ++j) {
      LibraryImage& image = *images_[toRead_[j]];
      image.report.interrupted = true;
      image.ready = true;
    }
    changed_.notify_all();
  }
}

LibraryImage& LibraryCheck::Next(std::size_t k, const std::function<void(std::uint64_t, std::uint64_t)>& waiting) {
  LibraryImage& image = *images_[k];
  {
    std::unique_lock lock(mutex_);
    while (!image.ready) {
      changed_.wait_for(lock, std::chrono::milliseconds(100));
      if (waiting) waiting(image.done, image.total);
    }
  }
  const VerifyReport& report = image.report;
  if (report.Sound() && report.digests) {
    const std::string name = std::filesystem::path(image.path).filename().string();
    // A CD is looked up by its tracks (its sheet aside: a CHD keeps none).
    image.found = report.tracks.empty() ? lists_.Find(*report.digests, name, image.game.id)
                                        : lists_.FindDisc(report.tracks, name, image.game.id);
    tally_.Add(image.path, report.format, report.plainImage, *image.found, image.game);
    if (image.found->verdict == DiscVerdict::NotListed) ++inNoList_;
    if (!image.cached) cache_.Put(image.identity, CheckedOf(image));
  }
  return image;
}

void LibraryCheck::Renamed(const LibraryImage& image, const std::string& now) {
  if (image.report.digests) cache_.Put(FilesIdentityOf(now), CheckedOf(image));
}

bool LibraryCheck::SaveCache() { return cache_.Save(); }

}  // namespace tarvik
