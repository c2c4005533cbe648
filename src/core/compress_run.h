// The compression run: an image in (an ISO, or a compressed image of any
// format), a compressed image out in the format asked for.
#pragma once

#include <cstdint>
#include <string>

#include "core/formats/image_writer.h"
#include "core/run_outcome.h"
#include "core/run_report.h"

namespace tarvik {

// Compresses `source` into `destination` in the container `options.format`
// (any format of the registry) at `level` (1 to 9), block by block, reporting
// everything through `report`: five statistics lines and the progress
// reports. A failure inside the run is one log line, and its kind in the
// outcome.
// A stop requested through `report.stop` ends it at the next block. Returns how the run ended. A refusal by the
// file system raises FileError after everything the run took has been
// released.
//
// The source is an ISO image, or a compressed image (known by its content),
// whose blocks are restored on their way in: any format converts straight
// into any other, with no ISO image in between. A last partial block is
// filled with zeros (outcome.zeroBytesAdded), as readers take whole blocks.
//
// Blocks are encoded by `options.threads` workers and written strictly in
// block order: the file is the same for any number of workers.
//
// Refused with a log line before the destination is touched: a source whose
// size cannot be known (a pipe, a character device), a source without a
// whole block, a compressed source whose header is damaged, source and
// destination naming the same file, and a destination that can only be
// written in order (a pipe, standard output). A block device gives its own
// size.
//
// Images whose file cannot reach 2 GiB even with every block stored are
// written with IndexAlign 0; larger ones with the smallest alignment shift
// that holds every position.
RunOutcome CompressFile(RunReport& report, const std::string& source,
                        const std::string& destination, std::int32_t level,
                        const RunOptions& options = {}, const IndexLimits& limits = {});

}  // namespace tarvik
