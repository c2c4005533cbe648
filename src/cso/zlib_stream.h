// Owners for the per-block zlib streams of the runs.
//
// Each block gets a fresh stream (set up, used once, ended), so that every
// block of a CSO image can be inflated on its own. The stream's memory comes
// from a ZlibArena owned by the run: with the C library's heap, ending a
// stream hands its ~270 KB back to the system and the next set-up faults it
// in again, which costs several times the deflate of a 2048-byte block. The
// arena keeps those pieces for the next block and frees them when the run
// ends, so a run's memory stays flat and the output is the same.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <vector>

namespace tarvik {

class ZlibArena {
 public:
  ZlibArena() = default;
  ZlibArena(const ZlibArena&) = delete;
  ZlibArena& operator=(const ZlibArena&) = delete;
  ~ZlibArena();

  // Installs the arena as the allocator of `stream`.
  void Attach(z_stream& stream);

 private:
  static voidpf Alloc(voidpf opaque, uInt items, uInt size);
  static void Free(voidpf opaque, voidpf address);

  struct Slot {
    void* memory;
    std::size_t size;
    bool inUse;
  };
  std::vector<Slot> slots_;
};

// A raw deflate stream (window bits -15, memory level 8, default strategy).
// The destructor ends it if it is still set up.
class DeflateStream {
 public:
  explicit DeflateStream(ZlibArena& arena);
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
  ~DeflateStream();

  int Init(int level);  // deflateInit2's result
  int End();            // deflateEnd's result
  z_stream& Stream() { return stream_; }
  const char* Message() const { return stream_.msg; }

 private:
  z_stream stream_{};
  bool active_ = false;
};

// A raw inflate stream (window bits -15). The destructor ends it if it is
// still set up.
class InflateStream {
 public:
  explicit InflateStream(ZlibArena& arena);
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  ~InflateStream();

  int Init();  // inflateInit2's result
  int End();   // inflateEnd's result
  z_stream& Stream() { return stream_; }
  const char* Message() const { return stream_.msg; }

 private:
  z_stream stream_{};
  bool active_ = false;
};

}  // namespace tarvik
