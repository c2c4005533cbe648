// The window's words for a run that failed.
#pragma once

#include <string>

#include "core/run_outcome.h"

namespace tarvik {

// One plain sentence (or two) that tells a person what failed and, where it
// helps, what to do. Empty for a run that did not fail.
std::string PlainWords(const RunOutcome& outcome, const RunOptions& options = {});

}  // namespace tarvik
