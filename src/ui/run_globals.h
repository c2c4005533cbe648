// The state shared between the runs and whoever starts and stops them. There
// is one set, and one run at a time: the window disables everything that could
// start a second run while one is going on.
//
// The files, buffers and zlib stream of a run are owned by the run itself
// and released by their owners on every way out of it.
#pragma once

#include <string>

namespace tarvik {

// Cleared by a run when it starts; set by the Stop button (or Ctrl-C in the
// console). A run looks at it before each block.
extern bool StopRequested;

// Caption of every message box and the window's title once it is shown.
extern std::string AppTitle;

inline constexpr const char* kAppTitleText = "Tarvik - ISO9660 compressor.";

}  // namespace tarvik
