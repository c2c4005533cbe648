#include "core/run_outcome.h"

#include <algorithm>

#include "platform/worker_pool.h"

namespace tarvik {

unsigned WorkerCount(const RunOptions& options) {
  // Each worker holds its codecs and a few batches: more workers than the
  // cores can run (or a handful, on a small machine) only cost memory.
  const unsigned cores = AvailableCores();
  if (options.threads == 0) return cores;
  return std::min(options.threads, std::max(cores, kFewWorkers));
}

}  // namespace tarvik
