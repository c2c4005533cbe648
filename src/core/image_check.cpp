/*
 * Describes an image's header and index, and checks an image by restoring every block and, on
 * request, hashing it. ReadCsoInfo walks the index without restoring data, counting blocks by
 * encoding and wording the first inconsistency. VerifyFile picks the route: an image inside an
 * archive, a plain image, or blocks restored in rising order, where damaged blocks are worded by
 * WhatIsWrong and the good ones feed the hasher. Both hashing routes for plain bytes share
 * HashPlainBytes, which takes its input from a callback. Results gather in a VerifyReport; a
 * failure carried by a batch is rethrown instead.
 */
#include "core/disc_hasher.h"
#include "core/image_check.h"

#include "core/archive_source.h"

#include "core/block_restorer.h"
#include "core/formats/image_reader.h"
#include "core/run_text.h"
#include "core/source_kind.h"
#include "platform/file.h"

namespace tarvik {

CsoInfo ReadCsoInfo(const std::string& path) {
  File file = File::OpenRead(path);
  return ReadCsoInfo(file);
}

// The format recognised from the file fills in the description, and a refusal is worked out only
// when that description says the image did not open.
ImageInfo ReadImageInfo(const std::string& path) {
  File file = File::OpenRead(path);
  ImageInfo info = FormatOfFile(file).describe(file);
  if (info.open != ImageOpenResult::Ok) info.refusal = RefusalOf(file, info.open);
  return info;
}

// On a failed open only `open` is set, so callers must look at it before the counts.
CsoInfo ReadCsoInfo(File& file) {
  CsoReader reader(file);
  CsoInfo info;
  info.open = reader.Open();
  if (info.open != ImageOpenResult::Ok) return info;
  info.header = reader.Header();
  info.format = reader.Format().kind;
  info.blocks = reader.TotalBlocks();
  info.csoBytes = reader.FileBytes();
  const unsigned shift = info.header.IndexAlign;
  // The index holds one entry more than there are blocks, the last marking where the data ends.
  // With a 24-byte header, 4-byte entries and 10 blocks it ends at 24 + 4 * 11 = 68, the lowest
  // position an entry may give.
  const std::uint64_t indexEnd = cso::kHeaderSize + cso::kIndexEntrySize * (info.blocks + 1);
  std::uint64_t previous = 0;
  // Runs through the closing entry too, which has a position to check but no block to locate or
  // count.
  for (std::uint64_t i = 0; i <= info.blocks; ++i) {
    const std::uint32_t entry = reader.Entry(i);
    // Widened before the shift, since a masked entry of 0x40000000 with a shift of 2 is 4 GiB, one
    // past what 32 bits hold.
    const std::uint64_t position = std::uint64_t{entry & cso::kPositionMask} << shift;
    BlockSpan span;
    if (i < info.blocks) {
      span = reader.Locate(i);
      switch (span.encoding) {
        case BlockEncoding::Stored: ++info.storedBlocks; break;
        case BlockEncoding::Deflate: ++info.deflatedBlocks; break;
        case BlockEncoding::Lz4: ++info.lz4Blocks; break;
      }
    }
    const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    // Only the first inconsistency is put in words.
    if (info.indexOk) {
      // Equal neighbouring positions pass; only a step backwards is a fault. A stored block has to
      // span at least its full plain size, as nothing expands it. The file's end is compared with
      // the closing entry alone.
      if (position < indexEnd)
        info.indexProblem = Format("entry %llu points into the header or index", n(i));
      else if (i > 0 && position < previous)
        info.indexProblem = Format("entry %llu is below the one before it", n(i));
      else if (i < info.blocks && span.Stored() && span.length < reader.BlockBytes(i))
        info.indexProblem = Format("entry %llu is a stored block of %llu bytes, short of its %u", n(i),
                                   n(span.length), reader.BlockBytes(i));
      else if (i == info.blocks && position > info.csoBytes)
        info.indexProblem = Format("the data ends past the end of the file (%llu > %llu bytes)", n(position),
                                   n(info.csoBytes));
      // Once this turns false the tests above are skipped for later entries, but the encoding
      // counts still run to the end.
      info.indexOk = info.indexProblem.empty();
    }
    previous = position;
  }
  return info;
}

namespace {

// Meant for a block whose status is not Ok; an Ok one would be worded as a library failure.
BlockProblem WhatIsWrong(const RestoreBatch& batch, std::int64_t i) {
  using Status = InflatedBlock::Status;
  using Kind = BlockProblem::Kind;
  const std::size_t k = batch.Slot(i);
  const InflatedBlock& result = batch.results[k];
  const auto block = static_cast<std::uint64_t>(i);
  // Words already left by the block source win over the general ones, as when UserDataSource finds
  // a Form 2 sector. `words` may be shorter than the batch, hence the bounds test.
  if (k < batch.words.size() && !batch.words[k].empty())
    return {block, result.status == Status::ReadFailed ? Kind::CutShort : Kind::Inflate, batch.words[k]};
  switch (result.status) {
    case Status::ReadFailed:
      // A span over the batch's limit also arrives as ReadFailed, so it is told apart here before
      // being called cut short.
      if (batch.spanBytes[k] > batch.spanLimit) return {block, Kind::TooLong, DamageWords(batch, i)};
      return {block, Kind::CutShort,
              Format("cut short: %zu of its %llu bytes are in the file", batch.packedBytes[k],
                     static_cast<unsigned long long>(batch.spanBytes[k]))};
    case Status::InflateFailed:
      return {block, Kind::Inflate,
              Format("%s : %s [%d]", batch.forms[k] == BlockForm::Lz4 ? "LZ4" : "inflate", InflateWords(result).c_str(),
                     result.code)};
    case Status::SizeMismatch:
      return {block, Kind::WrongSize, DamageWords(batch, i)};
    case Status::InitFailed:
    case Status::Ok:
      break;
  }
  return {block, Kind::Library, "the compression library failed: " + result.message};
}

// An uncompressed image: its bytes read in order and hashed, in steps of
// 1024 blocks for the progress.
// An uncompressed image hashed as it is read, `read` giving its next bytes.
template <typename Read>
VerifyReport HashPlainBytes(std::uint64_t bytes, Read read, const std::function<bool(std::uint64_t, std::uint64_t)>& progress) {
  // A whole number of 2048-byte blocks, so `done / 2048` is exact at each progress call.
  constexpr std::size_t kStep = 1024 * 2048;
  VerifyReport report;
  report.plainImage = true;
  report.fileBytes = bytes;
  // Rounded up so that a partial last block counts: 5000 bytes give 7047 / 2048 = 3 blocks.
  report.blocks = (report.fileBytes + 2047) / 2048;
  ImageHasher hasher;
  std::vector<std::uint8_t> buffer(kStep);
  for (std::uint64_t done = 0; done < report.fileBytes;) {
    // Returning false from `progress` stops the run, and the report then carries no digests.
    if (progress && !progress(done / 2048, report.blocks)) {
      report.interrupted = true;
      return report;
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kStep, report.fileBytes - done));
    // `read` must fill `want` unless its source has ended, because a shorter count ends the loop.
    const std::size_t got = read(buffer.data(), want);
    hasher.Add(buffer.data(), got);
    done += got;
    if (got < want) break;  // it got shorter while read: hashed as far as it went
  }
  if (progress) progress(report.blocks, report.blocks);
  report.blocksChecked = report.blocks;
  report.digests = hasher.Finish();
  return report;
}

// The caller must have found that ImageSize() holds a value, as it is dereferenced unchecked. The
// seek is needed because reads go on from the current position, which recognising the file may
// have moved.
VerifyReport HashPlainImage(File& file, const std::function<bool(std::uint64_t, std::uint64_t)>& progress) {
  file.Seek(0);
  return HashPlainBytes(*file.ImageSize(), [&](std::uint8_t* out, std::size_t want) { return file.Read(out, want); },
                        progress);
}

// An image inside an archive: an ISO read from the archive's stream (its
// CRC checked by the stream), nothing written; a compressed image there is
// not restored by a check yet.
VerifyReport VerifyArchiveImage(const ArchiveImage& inside, const RunOptions& options,
                                const std::function<bool(std::uint64_t, std::uint64_t)>& progress) {
  VerifyReport report;
  report.fileBytes = inside.member.bytes;
  if (inside.member.kind != MemberKind::Iso) {
    report.open = ImageOpenResult::FormatError;
    report.refusal = Failure::NotAnImage;
    report.problem = "a compressed image inside an archive is not checked yet; convert it, or unpack it, to check it";
    return report;
  }
  // With no hash asked for, an ISO has no compressed blocks to check, so it is refused as already
  // being one.
  if (!options.hashImage) {
    report.open = ImageOpenResult::FormatError;
    report.refusal = Failure::SourceIsIso;
    return report;
  }
  const std::unique_ptr<SourceStream> stream = OpenArchiveMember(inside.archive, inside.member);
  return HashPlainBytes(
      inside.member.bytes, [&](std::uint8_t* out, std::size_t want) { return stream->ReadFully(out, want); }, progress);
}

}  // namespace

VerifyReport VerifyFile(const std::string& path, const RunOptions& options,
                        const std::function<bool(std::uint64_t, std::uint64_t)>& progress,
                        const std::function<void(const BlockProblem&)>& problem) {
  // Archives are looked for first, so that one is not taken for a plain image and hashed as its
  // packed bytes.
  if (const std::optional<ArchiveImage> inside = ArchiveImageOf(path)) return VerifyArchiveImage(*inside, options, progress);
  File file = File::OpenRead(path);
  ImageOpening opening = OpenImage(file);
  VerifyReport report;
  report.open = opening.result;
  report.problem = opening.problem;
  // A plain image is hashed as it is; a compressed image or a CUE sheet
  // that cannot be read is refused.
  if (report.open == ImageOpenResult::FormatError && options.hashImage && file.ImageSize()) {
    const SourceKind kind = LookAtSource(file).kind;
    if (kind != SourceKind::Compressed && kind != SourceKind::CueSheet) return HashPlainImage(file, progress);
  }
  if (report.open != ImageOpenResult::Ok) {
    report.refusal = RefusalOf(file, report.open);
    return report;
  }
  ImageReader& image = *opening.reader;
  report.format = image.Format().kind;
  report.blocks = image.TotalBlocks();
  report.fileBytes = image.FileBytes();
  const std::unique_ptr<BlockSource> source = image.Restore(WorkerCount(options), BlockSource::Until::EveryBlock);
  BlockSource& restorer = *source;
  std::optional<DiscHasher> hasher;
  if (options.hashImage) hasher.emplace(image.TheDisc());
  // A CHD's own SHA-1, once its blocks prove it, is the image's.
  const std::optional<std::array<std::uint8_t, 20>> storedSha1 = image.StoredImageSha1();
  if (hasher && storedSha1) hasher->LeaveOutSha1();
  const auto total = static_cast<std::int64_t>(report.blocks);
  for (std::int64_t i = 0; i < total; ++i) {
    if (progress && i % 1024 == 0) {
      if (!progress(static_cast<std::uint64_t>(i), report.blocks)) {
        report.interrupted = true;
        return report;
      }
    }
    RestoreBatch& batch = restorer.BatchOf(i);
    // Rethrown only when the loop reaches the failing block, so blocks before it in the same batch
    // are still counted and reported.
    if (batch.failedAt == i) std::rethrow_exception(batch.failure);
    const InflatedBlock& result = batch.results[batch.Slot(i)];
    if (result.status != InflatedBlock::Status::Ok) {
      // The old count is compared, so only the first damaged block's number is kept.
      if (report.damagedBlocks++ == 0) report.firstDamaged = i;
      if (problem) problem(WhatIsWrong(batch, i));
    } else if (hasher && report.damagedBlocks == 0) {
      hasher->Add(batch.Restored(i), result.length);
    }
    ++report.blocksChecked;
  }
  if (progress) progress(report.blocks, report.blocks);
  // Asked only after the loop, because the whole-image check rests on every block having been
  // restored.
  report.whole = image.CheckWhole();
  if (hasher && report.damagedBlocks == 0) {
    report.digests = hasher->Finish();
    report.tracks = hasher->Tracks();
    if (storedSha1) {
      // The hasher left SHA-1 out, so the stored one fills it in once proven. Otherwise all the
      // digests are dropped, including those computed here.
      if (report.whole == WholeImageCheck::Matches) report.digests->sha1 = *storedSha1;
      else report.digests.reset();  // nothing proven of the image
    }
  }
  return report;
}

}  // namespace tarvik
