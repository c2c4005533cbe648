/*
 * Defines the two shared globals; the caption starts out empty.
 */
#include "ui/run_globals.h"

namespace tarvik {

bool StopRequested = false;
std::string AppTitle;

}  // namespace tarvik
