/*
 * Lets one block's zlib memory serve the next: a stream's constructor attaches the arena, Init
 * allocates through it, and End or the destructor marks the pieces unused. The arena must outlive
 * its streams and has no lock, so threads must not share one.
 */
#include "cso/zlib_stream.h"

#include <cstdlib>

namespace tarvik {

ZlibArena::~ZlibArena() {
  for (Slot& slot : slots_) std::free(slot.memory);
}

void ZlibArena::Attach(z_stream& stream) {
  stream.zalloc = &ZlibArena::Alloc;
  stream.zfree = &ZlibArena::Free;
  // zlib passes this pointer to Alloc and Free, so the arena must not move while a stream is set
  // up.
  stream.opaque = this;
}

voidpf ZlibArena::Alloc(voidpf opaque, uInt items, uInt size) {
  auto* arena = static_cast<ZlibArena*>(opaque);
  const std::size_t bytes = static_cast<std::size_t>(items) * size;
  // A stream asks for the same few sizes every time, so an exact match finds
  // last block's piece.
  for (Slot& slot : arena->slots_) {
    if (!slot.inUse && slot.size == bytes) {
      slot.inUse = true;
      return slot.memory;
    }
  }
  // malloc(0) may return null, which zlib would take for out of memory.
  void* memory = std::malloc(bytes ? bytes : 1);
  if (!memory) return Z_NULL;
  try {
    arena->slots_.push_back({memory, bytes, true});
  } catch (...) {
    // No exception may pass through zlib's C code, and no slot owns this piece yet.
    std::free(memory);
    return Z_NULL;
  }
  return memory;
}

void ZlibArena::Free(voidpf opaque, voidpf address) {
  auto* arena = static_cast<ZlibArena*>(opaque);
  for (Slot& slot : arena->slots_) {
    if (slot.memory == address) {
      slot.inUse = false;
      return;
    }
  }
}

DeflateStream::DeflateStream(ZlibArena& arena) { arena.Attach(stream_); }

DeflateStream::~DeflateStream() {
  if (active_) deflateEnd(&stream_);
}

int DeflateStream::Init(int level) {
  const int result = deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  active_ = (result == Z_OK);
  return result;
}

int DeflateStream::End() {
  // Cleared so that the destructor does not end the stream again.
  active_ = false;
  return deflateEnd(&stream_);
}

InflateStream::InflateStream(ZlibArena& arena) { arena.Attach(stream_); }

InflateStream::~InflateStream() {
  if (active_) inflateEnd(&stream_);
}

int InflateStream::Init() {
  const int result = inflateInit2(&stream_, -15);
  active_ = (result == Z_OK);
  return result;
}

int InflateStream::End() {
  active_ = false;
  return inflateEnd(&stream_);
}

}  // namespace tarvik
