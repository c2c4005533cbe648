/*
 * Sends a job to the compressor or the decompressor by its direction; only the compressor is given
 * the level.
 */
#include "core/run_job.h"

#include "core/compress_run.h"
#include "core/decompress_run.h"

namespace tarvik {

RunOutcome Run(const RunJob& job, RunReport& report) {
  if (job.direction == RunDirection::Compress)
    return CompressFile(report, job.source, job.destination, job.level, job.options);
  return DecompressFile(report, job.source, job.destination, job.options);
}

}  // namespace tarvik
