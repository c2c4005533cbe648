// The compression run: an ISO image in, a CSO image out.
#pragma once

#include <cstdint>
#include <string>

#include "cso/cso_format.h"
#include "cso/run_outcome.h"
#include "cso/run_surface.h"

namespace tarvik {

// Compresses `source` into `destination` at deflate `level` (1 to 9), block by
// block, reporting everything through `surface`: five statistics lines, the
// progress reports, and a closing box ("completed" or "interrupted"). A
// failure inside the run is one log line and no box. Returns how the run
// ended. A refusal by the file system raises FileError after everything the
// run took has been released.
//
// Blocks are deflated by `options.threads` workers and written strictly in
// block order: the file is the same for any number of workers.
//
// Source and destination naming the same file is refused before anything is
// created. A CSO file whose positions would reach `positionLimit` (2 GiB: an
// index entry keeps 31 bits beside the stored flag) ends the run with a log
// line at the block that would cross it.
RunOutcome CompressFile(RunSurface& surface, const std::string& source,
                        const std::string& destination, std::int32_t level,
                        const RunOptions& options = {},
                        std::uint64_t positionLimit = cso::kPositionLimit);

}  // namespace tarvik
