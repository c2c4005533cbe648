// A library checked against the disc lists as one job: every image restored
// and hashed on every core (many small images side by side, one a worker;
// one large image on them all), its game ID read, each looked up in the
// lists and tallied, in the order the images were given. What an earlier
// check proved of an unchanged image comes from the cache instead, and
// nothing of that image is read. The command line and the window both run
// it and only tell what it hands back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/check_cache.h"
#include "core/disc_list.h"
#include "core/game_id.h"
#include "core/image_check.h"
#include "core/library.h"

namespace tarvik {

struct LibraryCheckOptions {
  unsigned threads = 0;  // 0: every core
  bool useCache = true;  // false: every image read again (what it proves still kept)
  std::string cachePath = CheckCache::DefaultPath();
  // Asked now and then on the workers; true stops the check (the image
  // being read ends interrupted, no other is started).
  std::function<bool()> stopped;
};

// One image, once checked.
struct LibraryImage {
  std::string path;
  std::string identity;  // its files', for the cache
  bool cached = false;   // from the cache: nothing of it was read
  VerifyReport report;
  std::optional<FileError> refusal;  // the file system refused it
  // The first damaged blocks, in block order; beyond them only a count.
  std::vector<BlockProblem> problems;
  std::uint64_t moreProblems = 0;
  GameIdentity game;
  // What the lists say, for an image sound and hashed.
  std::optional<DiscLookup> found;

  // Ready, under the check's lock; how far its read is, for a progress.
  bool ready = false;
  std::atomic<std::uint64_t> done{0}, total{0};
};

class LibraryCheck {
 public:
  // Starts the workers at once. `lists` must outlive the check.
  LibraryCheck(const DiscLists& lists, const std::vector<std::string>& files, const LibraryCheckOptions& options);
  // Stops what is still being read and waits for the workers.
  ~LibraryCheck();
  LibraryCheck(const LibraryCheck&) = delete;
  LibraryCheck& operator=(const LibraryCheck&) = delete;

  std::size_t Count() const { return images_.size(); }
  // Whether image k comes from the cache (nothing of it is read).
  bool Cached(std::size_t k) const { return images_[k]->cached; }
  // Image k, once checked, looked up and tallied; to be asked for in
  // order. Meanwhile `waiting` (may be empty) is called on the caller's
  // thread about every 100 ms with how far its read is.
  LibraryImage& Next(std::size_t k, const std::function<void(std::uint64_t done, std::uint64_t total)>& waiting = {});

  const LibraryTally& Tally() const { return tally_; }
  // The images looked up that are in no list.
  std::size_t InNoList() const { return inNoList_; }
  // An image renamed: what it proved holds under its new name too.
  void Renamed(const LibraryImage& image, const std::string& now);
  // Keeps what the check proved for the next one; false where the cache
  // cannot be written (it is only ever a shortcut).
  bool SaveCache();

 private:
  void Work();

  const DiscLists& lists_;
  const LibraryCheckOptions options_;
  CheckCache cache_;
  LibraryTally tally_;
  std::vector<std::unique_ptr<LibraryImage>> images_;
  std::vector<std::size_t> toRead_;
  unsigned threadsEach_ = 1;
  std::size_t inNoList_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;  // last: started once the rest is there
};

}  // namespace tarvik
