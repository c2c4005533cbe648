// A source read once, in order, that is no file of its own: an image inside
// an archive, unpacked as the run reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvik {

class SourceStream {
 public:
  virtual ~SourceStream() = default;
  // The image's size, known before its first byte.
  virtual std::uint64_t Bytes() const = 0;
  // Up to `count` bytes, in order; fewer only at the end. Damage (bytes
  // that do not match the archive's checksum of them, a stream cut short)
  // raises FileError.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // How a run names it: "ARCHIVE/inner-name".
  virtual const std::string& Name() const = 0;

  // `count` bytes, fewer only where the stream ends first.
  std::size_t ReadFully(void* buffer, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
      const std::size_t part = Read(static_cast<char*>(buffer) + got, count - got);
      if (part == 0) break;
      got += part;
    }
    return got;
  }
};

}  // namespace tarvik
