/*
 * Measures and then fills printf-style text, which counted nouns build on, and rounds steady-clock
 * spans to whole seconds.
 */
#include "core/run_text.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace tarvik {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Measuring uses up a va_list, so it gets a copy and `args` stays fresh for the filling.
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  // The extra byte is the terminator, landing on the string's own; a formatting error leaves the
  // text empty.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

std::string AsciiLower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

std::string Counted(unsigned long long count, const char* noun) {
  return Format("%llu %s%s", count, noun, count == 1 ? "" : "s");
}

std::int32_t RoundSeconds(double seconds) {
  const double whole = std::trunc(seconds);
  // Truncation goes toward zero, so -2.5 gives -2 + -1 = -3.
  return static_cast<std::int32_t>(whole + std::trunc((seconds - whole) * 2));
}

std::int32_t SecondsSince(std::chrono::steady_clock::time_point start) {
  return RoundSeconds(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace tarvik
