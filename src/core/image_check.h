// Looking into a compressed image (CSO v1, CSO v2, ZSO, CHD) without converting it: what its header and index
// say (info), and whether every block restores (verify).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>
#include <string>

#include "core/formats/cso_format.h"
#include "core/formats/cso_reader.h"
#include "core/formats/image_reader.h"
#include "core/image_hashes.h"
#include "core/run_outcome.h"
#include "platform/file.h"

namespace tarvik {

struct CsoInfo {
  ImageOpenResult open = ImageOpenResult::Ok;  // anything else: the fields below are not set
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
// The same of an open file.
CsoInfo ReadCsoInfo(File& file);

// What a CHD's header, metadata and map say.
struct ChdInfo {
  unsigned version = 0;
  std::uint64_t imageBytes = 0;  // the logical size
  std::uint32_t hunkBytes = 0;
  std::uint32_t unitBytes = 0;
  std::uint64_t hunks = 0;
  std::uint64_t fileBytes = 0;
  struct Codec {
    std::string name;  // its FourCC: "lzma", "zlib", "huff", "flac", "zstd"
    std::uint64_t hunks = 0;  // hunks whose bytes it holds
  };
  std::vector<Codec> codecs;      // slot by slot
  std::uint64_t storedHunks = 0;  // uncompressed
  std::uint64_t referenceHunks = 0;  // the same as an earlier hunk
  std::uint64_t emptyHunks = 0;   // never written: zeros
  std::vector<std::string> tags;  // metadata, in chain order ("DVD ")
  bool hardDiskOfDvdSectors = false;  // chdman createhd of a DVD: read as the DVD
  std::string rawSha1;            // hex, as the header holds it
  std::string overallSha1;
  // Whether the file holds SHA-1s at all (the uncompressed layout does not);
  // those it holds agree, or it would not have opened.
  bool sha1Stored = true;
};

// What info shows of a compressed image, whatever its format: the facts of
// its own kind in `cso` or `chd`.
struct ImageInfo {
  ImageOpenResult open = ImageOpenResult::Ok;  // anything else: only `refusal` and `problem` are set
  Failure refusal = Failure::None;  // why the file was refused
  std::string problem;  // what the file is or what is damaged, where its format says
  ContainerKind format = ContainerKind::Cso1;
  bool consistent = true;  // what the file says holds together
  CsoInfo cso;
  std::optional<ChdInfo> chd;
  // A CD's tracks (a CD-mode CHD, a CUE/BIN set); empty for any other image.
  std::vector<Track> tracks;
  // A CUE/BIN set: the bytes of its sheet and track files together.
  std::uint64_t setBytes = 0;
};

// Reads what `path` says of itself, in the format its first bytes name. A
// refusal by the file system raises FileError.
ImageInfo ReadImageInfo(const std::string& path);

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
  ImageOpenResult open = ImageOpenResult::Ok;
  Failure refusal = Failure::None;  // why the file was refused, where it was
  std::string problem;  // for a refusal, what the file is or what is damaged, where its format says
  ContainerKind format = ContainerKind::Cso1;
  std::uint64_t blocks = 0;
  std::uint64_t blocksChecked = 0;
  std::uint64_t damagedBlocks = 0;
  std::int64_t firstDamaged = -1;  // the first damaged block, if any
  std::uint64_t fileBytes = 0;     // the size of the file checked
  bool interrupted = false;        // a stop request ended it early
  // For a file that holds the image's checksum (CHD's SHA-1): whether the
  // restored blocks match it. None when it was not checked (no checksum,
  // a damaged block, a stop).
  WholeImageCheck whole = WholeImageCheck::None;
  // With RunOptions::hashImage: an uncompressed image (an ISO), read whole
  // and hashed, there being no blocks to restore.
  bool plainImage = false;
  // With RunOptions::hashImage: the checksums of the image every block
  // restored to (or of the plain image); none when a block is damaged.
  // For a CD: the whole is its tracks as their .bin files hold them, one
  // after another; and each track's own.
  std::optional<ImageDigests> digests;
  std::vector<ImageDigests> tracks;
  bool Sound() const {
    return open == ImageOpenResult::Ok && damagedBlocks == 0 && !interrupted && whole != WholeImageCheck::Differs;
  }
};

// Reads and restores every block of `path` on `options.threads` workers,
// writing nothing (with `options.hashImage`, hashing the restored image on
// the way, and an uncompressed image read and hashed as it is), and tells `problem` (may be empty) of every block that
// does not restore, in block order, as it is found; no list is kept, so
// memory stays the same for any number of damaged blocks. `progress` (may
// be empty) is called on the caller's thread with the blocks checked so
// far, now and then; returning false stops the check there (interrupted). A refusal by
// the file system raises FileError.
VerifyReport VerifyFile(const std::string& path, const RunOptions& options,
                        const std::function<bool(std::uint64_t done, std::uint64_t total)>& progress = {},
                        const std::function<void(const BlockProblem&)>& problem = {});

}  // namespace tarvik
