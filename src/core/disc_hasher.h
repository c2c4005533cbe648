// The checksums of an image as its files hold it, taken as its blocks are
// handed back in order: for a disc of 2048-byte sectors, the image; for a
// CD, each track as its .bin holds it (what disc lists give) and all the
// tracks one after another.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/disc.h"
#include "core/formats/cue_writer.h"
#include "core/image_hashes.h"

namespace tarvik {

class DiscHasher {
 public:
  explicit DiscHasher(const Disc& disc);
  // A disc of 2048-byte sectors whose SHA-1 the caller has from elsewhere:
  // none taken (before the first Add()).
  void LeaveOutSha1() {
    if (!disc_.IsCd()) whole_.LeaveOutSha1();
  }
  // The image's next `size` bytes (whole units for a CD).
  void Add(const std::uint8_t* data, std::size_t size);
  // Once, after the last Add(): the whole, and for a CD each track.
  ImageDigests Finish();
  const std::vector<ImageDigests>& Tracks() const { return tracks_; }

 private:
  const Disc disc_;
  TrackSplitter splitter_;
  ImageHasher whole_;
  std::vector<std::unique_ptr<ImageHasher>> perTrack_;
  std::vector<ImageDigests> tracks_;
  std::uint64_t unit_ = 0;
};

}  // namespace tarvik
