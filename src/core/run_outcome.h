// How a conversion run ended, as a value of facts: the window, the console
// and the tests find their own words for it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/disc.h"

#include "core/failure.h"
#include "core/formats/format_registry.h"
#include "core/image_hashes.h"
#include "core/run_report.h"
#include "core/source_stream.h"
#include "platform/file.h"

namespace tarvik {

enum class RunEnd {
  Completed,    // every block converted and the destination in place
  Interrupted,  // a stop request ended it at a block boundary
  Failed,       // `failure` ended it
};

enum class RunDirection {
  Compress,    // a disc image (or a compressed one, recompressed) to a compressed format
  Decompress,  // a compressed image to a disc image
};

struct RunOutcome {
  RunDirection direction = RunDirection::Compress;
  RunEnd end = RunEnd::Failed;
  Failure failure = Failure::None;
  std::int64_t failedBlock = -1;  // the block that failed, where one did
  // The formats converted from and to, as far as the run got to know them;
  // nullptr for a disc image.
  const ContainerFormat* from = nullptr;
  const ContainerFormat* to = nullptr;
  // The line the run logged for its failure; empty unless the run failed
  // after its log began.
  std::string message;
  // The library's or the system's own words for it, where there are any
  // (a codec's message for a damaged block).
  std::string detail;
  // The image's size (as the compressed file's header gives it; a CD kept a
  // CD: its track files' bytes).
  std::uint64_t imageBytes = 0;
  std::uint64_t blocksDone = 0;    // blocks converted and written
  std::uint64_t bytesWritten = 0;  // size of the destination as written
  std::uint64_t zeroBytesAdded = 0;  // compression: zeros that fill the last block
  std::uint32_t blockBytes = 0;      // compression: the blocks (a CHD's hunks) written
  // With RunOptions::hashImage, once completed: the checksums of the image
  // as it came in (compression: the source's bytes, before any zeros are
  // added) or went out (decompression).
  std::optional<ImageDigests> digests;
  // With them, for a CD: each track's, as its track file holds it.
  std::vector<ImageDigests> trackDigests;
  std::int32_t seconds = 0;        // whole seconds from start to end, once completed
  // The source as the run opened it: a caller that removes it afterwards
  // first makes sure it is still that file, unchanged.
  std::optional<FileIdentity> sourceIdentity;
  // A CUE/BIN source's track files, each as the run opened it.
  std::vector<std::pair<std::string, std::optional<FileIdentity>>> sourceParts;
  // Records the track files of `disc`, where it has any.
  void TakeSourceParts(const Disc& disc) {
    for (const Track& track : disc.tracks) {
      if (track.file.empty()) continue;
      bool known = false;
      for (const auto& part : sourceParts) known = known || part.first == track.file;
      if (!known) sourceParts.emplace_back(track.file, IdentityOf(track.file));
    }
  }

  bool Completed() const { return end == RunEnd::Completed; }
  // The compressed image a failure is in: the source read, for a block that
  // does not restore; the file written, for the others. Null when none is
  // known (a disc image, or a file refused before its format was seen).
  const ContainerFormat* FailedImage() const { return failure == Failure::DamagedBlock ? from : to; }
  // Ends the run as completed, `elapsed` seconds after it started, with the
  // image's checksums where they were taken.
  void Complete(std::int32_t elapsed, std::optional<ImageDigests> taken) {
    end = RunEnd::Completed;
    seconds = elapsed;
    digests = std::move(taken);
  }
  // Ends the run as failed by `failure`, told in `text` (at `block`, if any).
  void Fail(Failure failure, std::string text, std::int64_t block = -1) {
    end = RunEnd::Failed;
    this->failure = failure;
    failedBlock = block;
    message = std::move(text);
  }
};

// Options of a run.
struct RunOptions {
  // Worker threads that code blocks; 0: one per core the process may use.
  unsigned threads = 0;
  // Write the destination under its own name from the start and keep what
  // was written when the run does not complete (to rescue the readable part
  // of a damaged image). Otherwise the destination is written aside and put
  // in place only when the run completes; an existing one stays untouched.
  bool keepPartial = false;
  // Compression: read back and restore every block of the file written
  // before it is put in place; a file that does not restore is a failure.
  bool verify = false;
  // Compression: the container written (its codec follows from it).
  ContainerKind format = ContainerKind::Cso1;
  // Compression to CHD: an image of 2048-byte sectors (an ISO, or a disc of
  // one such track) written as a CD CHD of one MODE1 track rather than a
  // DVD CHD. A CD of raw sectors or several tracks is always a CD CHD.
  bool cdChd = false;
  // Compression to CHD: hunks in zstd (cdzs for a CD's sectors), which newer
  // emulators read several times faster than lzma, older ones not at all.
  bool zstd = false;
  // Compression: the block (a CHD's hunk) in bytes; 0: the format's own,
  // 2048 (a CD CHD's 8 frames). See WhyNotBlockBytes(); a CD CHD takes the
  // most whole 8-frame hunks that fit.
  std::uint32_t blockBytes = 0;
  // The image's checksums (CRC32, MD5, SHA-1), taken on the way in the
  // same pass.
  bool hashImage = false;
  // The destination's bytes and its folder entry on the disk before the run
  // says it completed, also where it replaces nothing (a destination that
  // replaces a file is always synced first).
  bool sync = false;
  // Compression: the source's bytes come from this stream, not from a file
  // the source's name opens (an ISO inside an archive, unpacked as it is
  // read, never written out). Only a disc image of 2048-byte sectors.
  std::shared_ptr<SourceStream> stream = nullptr;
};

// Workers that a run asks for may go beyond the cores up to this many.
inline constexpr unsigned kFewWorkers = 8;

// The number of workers `options` asks for: its threads, or one per core the
// process may use; never more than the cores, or kFewWorkers where there are
// fewer cores, as more would only multiply the memory in flight.
unsigned WorkerCount(const RunOptions& options);

}  // namespace tarvik
