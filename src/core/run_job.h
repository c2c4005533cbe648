// A conversion as one value: what to convert, where to, and how. The window
// and the console both hand a job to Run and watch it through a RunReport.
#pragma once

#include <cstdint>
#include <string>

#include "core/run_outcome.h"
#include "core/run_report.h"

namespace tarvik {

struct RunJob {
  RunDirection direction = RunDirection::Compress;
  std::string source;
  std::string destination;
  std::int32_t level = 9;  // compression only, 1 to 9
  RunOptions options;      // threads, keep-partial, verify, the format written
};

// Runs `job` to its end on the calling thread, reporting through `report`
// and stopping at the next block once `report.stop` is requested. A refusal
// by the file system raises FileError, as the runs themselves do.
RunOutcome Run(const RunJob& job, RunReport& report);

}  // namespace tarvik
