/*
 * Hashes a disc's blocks as they arrive, a CD's through the splitter into both its track's hasher
 * and the whole's.
 */
#include "core/disc_hasher.h"

namespace tarvik {

DiscHasher::DiscHasher(const Disc& disc) : disc_(disc), splitter_(disc_) {
  if (disc_.IsCd())
    for (std::size_t t = 0; t < disc_.tracks.size(); ++t) perTrack_.push_back(std::make_unique<ImageHasher>());
}

void DiscHasher::Add(const std::uint8_t* data, std::size_t size) {
  if (!disc_.IsCd()) {
    whole_.Add(data, size);
    return;
  }
  const std::uint64_t units = size / disc_.unitBytes;
  // `unit_` must still be the position of the first unit in `data` here, so it advances only after
  // the call.
  splitter_.Feed(data, unit_, units, [this](std::size_t track, const std::uint8_t* bytes, std::size_t count) {
    perTrack_[track]->Add(bytes, count);
    whole_.Add(bytes, count);
  });
  unit_ += units;
}

ImageDigests DiscHasher::Finish() {
  for (const auto& track : perTrack_) tracks_.push_back(track->Finish());
  return whole_.Finish();
}

}  // namespace tarvik
