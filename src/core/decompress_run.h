// The decompression run: a compressed image in (CSO v1 or v2, ZSO, CHD), the
// ISO image out.
#pragma once

#include <string>

#include "core/run_outcome.h"
#include "core/run_report.h"

namespace tarvik {

// Restores `source` (a CSO v1 image from any writer: any HeaderSize, Version
// 0 or 1, IndexAlign as the shift of the index values; a CSO v2 or a ZSO
// image) into exactly the header's total bytes of `destination` (a last
// partial block included; "-" is standard output, written in order),
// reporting through `report`: five statistics lines and the progress
// reports. A header that cannot be used ends the run before its log, with
// the failure in the outcome; a block that cannot be restored ends it with
// one log line. A stop requested through `report.stop` ends it at the next
// block. Returns how the run ended. A refusal by the file
// system, a block position the file system cannot reach included, raises
// FileError after everything the run took has been released; memory the
// system refuses raises std::bad_alloc the same way.
//
// Blocks are restored by `options.threads` workers and written strictly in
// block order; the first damaged block in order is the one reported, and
// nothing after it is written.
//
// Sizes and positions read from the file are never trusted: no block is read
// into more room than its buffer has, and the index always holds
// TotalBlocks + 1 entries. The source is checked (its kind, header and
// index) before the destination is created or emptied; source and
// destination naming the same file is refused as well.
RunOutcome DecompressFile(RunReport& report, const std::string& source,
                          const std::string& destination, const RunOptions& options = {});

}  // namespace tarvik
