// The checksums disc lists give for an image (CRC32, MD5, SHA-1), taken in
// one pass over its bytes in order: libdeflate's CRC32 (the same as zlib's,
// several times faster), Nettle's MD5 and SHA-1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvik {

struct ImageDigests {
  std::uint64_t bytes = 0;  // how many bytes they are of
  std::uint32_t crc32 = 0;
  std::array<std::uint8_t, 16> md5{};
  std::array<std::uint8_t, 20> sha1{};
};

class ImageHasher {
 public:
  ImageHasher();
  ~ImageHasher();
  ImageHasher(const ImageHasher&) = delete;
  ImageHasher& operator=(const ImageHasher&) = delete;

  // Before the first Add(): no SHA-1 is taken, the caller having the
  // image's from elsewhere (Finish() gives zeros for it).
  void LeaveOutSha1();
  void Add(const std::uint8_t* data, std::size_t size);
  // The checksums of everything added; once, after the last Add().
  ImageDigests Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The checksums of the files `paths` hold, whole and one after another, as
// if they were one; nothing when `keepGoing` says to stop. Throws FileError
// for a file that cannot be read.
std::optional<ImageDigests> DigestsOfFiles(const std::vector<std::string>& paths, const std::function<bool()>& keepGoing);

// Lower-case hexadecimal, two digits a byte.
std::string HexOf(const std::uint8_t* data, std::size_t size);
template <std::size_t N>
std::string HexOf(const std::array<std::uint8_t, N>& bytes) {
  return HexOf(bytes.data(), N);
}

}  // namespace tarvik
