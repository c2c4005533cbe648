// Buffers whose size comes from a file header.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace tarvik {

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

template <typename T>
using HeapArray = std::unique_ptr<T[], FreeDeleter>;

// `count` elements, not initialised. Raises std::bad_alloc when refused.
template <typename T>
HeapArray<T> Allocate(std::size_t count) {
  void* memory = std::malloc(count * sizeof(T));
  if (!memory) throw std::bad_alloc();
  return HeapArray<T>(static_cast<T*>(memory));
}

}  // namespace tarvik
