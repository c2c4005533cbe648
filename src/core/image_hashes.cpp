#include "core/image_hashes.h"

#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <zlib.h>

namespace tarvik {

struct ImageHasher::State {
  std::uint64_t bytes = 0;
  uLong crc = crc32(0, Z_NULL, 0);
  md5_ctx md5{};
  sha1_ctx sha1{};
};

ImageHasher::ImageHasher() : state_(std::make_unique<State>()) {
  md5_init(&state_->md5);
  sha1_init(&state_->sha1);
}

ImageHasher::~ImageHasher() = default;

void ImageHasher::Add(const std::uint8_t* data, std::size_t size) {
  state_->bytes += size;
  state_->crc = crc32_z(state_->crc, data, size);
  md5_update(&state_->md5, size, data);
  sha1_update(&state_->sha1, size, data);
}

ImageDigests ImageHasher::Finish() const {
  ImageDigests digests;
  digests.bytes = state_->bytes;
  digests.crc32 = static_cast<std::uint32_t>(state_->crc);
  md5_ctx md5 = state_->md5;  // copies: the running state stays as it was
  sha1_ctx sha1 = state_->sha1;
  md5_digest(&md5, digests.md5.size(), digests.md5.data());
  sha1_digest(&sha1, digests.sha1.size(), digests.sha1.data());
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

}  // namespace tarvik
