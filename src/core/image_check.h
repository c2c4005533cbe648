// Looking into a compressed image (CSO v1, CSO v2, ZSO) without converting it: what its header and index
// say (info), and whether every block restores (verify).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/formats/cso_format.h"
#include "core/formats/cso_reader.h"
#include "core/run_outcome.h"

namespace tarvik {

struct CsoInfo {
  CsoOpenResult open = CsoOpenResult::Ok;  // anything else: the fields below are not set
  cso::CsoHeader header;
  ContainerKind format = ContainerKind::Cso1;
  std::uint64_t blocks = 0;
  std::uint64_t storedBlocks = 0;    // stored unchanged
  std::uint64_t deflatedBlocks = 0;
  std::uint64_t lz4Blocks = 0;
  std::uint64_t csoBytes = 0;        // size of the file
  // The index is consistent: every position at or after the end of the
  // index, none below the one before it, and the last within the file.
  bool indexOk = true;
  std::string indexProblem;  // the first inconsistency, in words
};

// Reads the header and index of `path`. A refusal by the file system raises
// FileError.
CsoInfo ReadCsoInfo(const std::string& path);

struct BlockProblem {
  enum class Kind {
    CutShort,     // the file ends before the block's bytes do
    TooLong,      // the index gives it more bytes than a block can take
    Inflate,      // its stream does not inflate
    WrongSize,    // its stream restores another number of bytes
    Library,      // the compression library failed
  };
  std::uint64_t block;
  Kind kind;
  std::string what;  // what is wrong with it, in words
};

struct VerifyReport {
  CsoOpenResult open = CsoOpenResult::Ok;
  std::uint64_t blocks = 0;
  std::uint64_t blocksChecked = 0;
  std::uint64_t damagedBlocks = 0;
  std::int64_t firstDamaged = -1;  // the first damaged block, if any
  std::uint64_t fileBytes = 0;     // the size of the file checked
  bool interrupted = false;        // a stop request ended it early
  bool Sound() const { return open == CsoOpenResult::Ok && damagedBlocks == 0 && !interrupted; }
};

// Reads and restores every block of `path` on `options.threads` workers,
// writing nothing, and tells `problem` (may be empty) of every block that
// does not restore, in block order, as it is found; no list is kept, so
// memory stays the same for any number of damaged blocks. `progress` (may
// be empty) is called on the caller's thread with the blocks checked so
// far, now and then; returning false stops the check there (interrupted). A refusal by
// the file system raises FileError.
VerifyReport VerifyFile(const std::string& path, const RunOptions& options,
                        const std::function<bool(std::uint64_t done, std::uint64_t total)>& progress = {},
                        const std::function<void(const BlockProblem&)>& problem = {});

}  // namespace tarvik
