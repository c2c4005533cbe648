// Helpers for the texts and figures that both runs report.
#pragma once

#include <cstdint>
#include <string>

namespace tarvik {

// printf-style formatting into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A zlib message, or nothing when zlib left none.
inline const char* TextOrEmpty(const char* text) { return text ? text : ""; }

// Elapsed seconds rounded half up: the whole part of x plus the whole part of
// twice its fraction, so 2.49 s gives 2 and 2.5 s gives 3.
std::int32_t RoundSeconds(double seconds);

// Seconds since `startTick`, the tick difference taken modulo 2^32.
std::int32_t ElapsedSeconds(std::uint32_t startTick, std::uint32_t nowTick);

}  // namespace tarvik
