// Helpers for the texts and figures that both runs report.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tarvik {

// printf-style formatting into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "1 image", "2 images": a count and its noun, which takes an s when the
// count is not one.
std::string Counted(unsigned long long count, const char* noun);

// `text` with its ASCII capitals made small (names, hex digits, keywords).
std::string AsciiLower(std::string text);

// A library's message, or nothing when it left none.
inline const char* TextOrEmpty(const char* text) { return text ? text : ""; }

// Elapsed seconds rounded half up: the whole part of x plus the whole part of
// twice its fraction, so 2.49 s gives 2 and 2.5 s gives 3.
std::int32_t RoundSeconds(double seconds);

// Whole seconds since `start`, rounded as RoundSeconds() does.
std::int32_t SecondsSince(std::chrono::steady_clock::time_point start);

}  // namespace tarvik
