#pragma once

#include <cstdint>

namespace tarvik {

// Milliseconds since an arbitrary fixed point (the system start), as an
// unsigned 32-bit value that wraps: take differences modulo 2^32.
std::uint32_t GetTickCount();

}  // namespace tarvik
