/*
 * Hashes a stream of bytes in one pass, the work split over two threads joined by a bounded queue.
 * Add() updates CRC32 and SHA-1 directly and gathers copies of the bytes in `filling`; Hand()
 * queues each full chunk for HashMd5(), whose emptied buffers come back through `spare`. Finish()
 * hands over the last chunk and joins the thread before it reads the digests, so it has to come
 * last. DigestsOfFiles() runs several files through one hasher.
 */
#include "core/image_hashes.h"

#include "platform/file.h"

#include <libdeflate.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvik {
namespace {

constexpr std::size_t kChunkBytes = 1 << 20;
// At 1 MiB a chunk, at most 8 MiB wait in the queue.
constexpr std::size_t kChunksAhead = 8;  // what MD5 may lag behind, at most

}  // namespace

// CRC32 and SHA-1 are taken on the caller's thread; MD5, the slowest of the
// three, on a thread of its own, fed copies of the bytes in order.
struct ImageHasher::State {
  std::uint64_t bytes = 0;
  std::uint32_t crc = 0;
  sha1_ctx sha1{};
  bool takesSha1 = true;
  md5_ctx md5{};  // the MD5 thread's until it has been joined

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<std::uint8_t>> full;  // to be hashed, in order
  std::vector<std::vector<std::uint8_t>> spare;
  bool ending = false;
  std::vector<std::uint8_t> filling;
  std::thread md5Thread;

  void HashMd5() {
    for (;;) {
      std::vector<std::uint8_t> chunk;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !full.empty() || ending; });
        // `ending` alone does not stop the loop: chunks still queued are hashed first, so the end
        // of the image is not lost.
        if (full.empty()) return;
        chunk = std::move(full.front());
        full.pop_front();
      }
      changed.notify_all();
      // Done without the lock, so that Hand() can queue more chunks meanwhile.
      md5_update(&md5, chunk.size(), chunk.data());
      chunk.clear();
      std::lock_guard lock(mutex);
      spare.push_back(std::move(chunk));
    }
  }

  // Hands the filled chunk to the MD5 thread, waiting while it is far behind.
  void Hand() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return full.size() < kChunksAhead; });
    full.push_back(std::move(filling));
    if (!spare.empty()) {
      filling = std::move(spare.back());
      spare.pop_back();
    } else {
      filling = {};
    }
    lock.unlock();
    changed.notify_all();
    filling.reserve(kChunkBytes);
  }

  // Runs twice when Finish() was called, there and in the destructor; the second time the thread
  // is no longer joinable and nothing happens.
  void End() {
    if (!md5Thread.joinable()) return;
    {
      std::lock_guard lock(mutex);
      ending = true;
    }
    changed.notify_all();
    md5Thread.join();
  }
};

ImageHasher::ImageHasher() : state_(std::make_unique<State>()) {
  md5_init(&state_->md5);
  sha1_init(&state_->sha1);
  state_->filling.reserve(kChunkBytes);
  // The thread gets a raw pointer: the State stays put on the heap, and the destructor joins
  // before it is freed.
  state_->md5Thread = std::thread([state = state_.get()] { state->HashMd5(); });
}

ImageHasher::~ImageHasher() { state_->End(); }

void ImageHasher::LeaveOutSha1() { state_->takesSha1 = false; }

void ImageHasher::Add(const std::uint8_t* data, std::size_t size) {
  State& s = *state_;
  s.bytes += size;
  s.crc = libdeflate_crc32(s.crc, data, size);
  if (s.takesSha1) sha1_update(&s.sha1, size, data);
  while (size > 0) {
    // With 1,048,000 bytes gathered, 1,000 more are split: 576 complete the chunk of 1,048,576,
    // which is handed over, and 424 start the next.
    const std::size_t take = std::min(size, kChunkBytes - s.filling.size());
    s.filling.insert(s.filling.end(), data, data + take);
    data += take;
    size -= take;
    if (s.filling.size() == kChunkBytes) s.Hand();
  }
}

ImageDigests ImageHasher::Finish() {
  State& s = *state_;
  if (!s.filling.empty()) s.Hand();
  s.End();
  ImageDigests digests;
  digests.bytes = s.bytes;
  digests.crc32 = s.crc;
  md5_digest(&s.md5, digests.md5.size(), digests.md5.data());
  if (s.takesSha1) sha1_digest(&s.sha1, digests.sha1.size(), digests.sha1.data());
  return digests;
}

std::string HexOf(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 15];
  }
  return hex;
}

std::optional<ImageDigests> DigestsOfFiles(const std::vector<std::string>& paths, const std::function<bool()>& keepGoing) {
  ImageHasher hasher;
  std::vector<std::uint8_t> chunk(kChunkBytes);
  for (const std::string& path : paths) {
    File file = File::OpenRead(path);
    for (;;) {
      // Called before each read, so `keepGoing` must not be empty. On a stop the hasher's
      // destructor still waits until the queued chunks are hashed.
      if (!keepGoing()) return std::nullopt;
      const std::size_t got = file.Read(chunk.data(), chunk.size());
      if (got == 0) break;
      hasher.Add(chunk.data(), got);
    }
  }
  return hasher.Finish();
}

}  // namespace tarvik
