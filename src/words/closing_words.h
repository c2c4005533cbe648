// The words that close a run, as the window's box shows them and the
// command line prints them when asked to be verbose: both front ends say
// the same, so the words are written once, here, from the run's facts.
#pragma once

#include <string>

#include "core/run_outcome.h"

namespace tarvik {

// "ISO file compression completed." with its figures, "... interrupted.",
// or what kept a compressed image from being opened for decompression.
// Empty for any other failure, which each front end tells in its own words.
std::string ClosingWords(const RunOutcome& outcome);

}  // namespace tarvik
