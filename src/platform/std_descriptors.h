// The three standard descriptors, made safe to rely on.
#pragma once

namespace tarvik {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file opened later takes one of their numbers (and gets log text written
// into it). Call at the very start, before any file is opened.
void EnsureStandardDescriptors();

}  // namespace tarvik
