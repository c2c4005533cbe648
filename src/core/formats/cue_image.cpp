/*
 * Opens a CUE sheet with its track files and serves the sectors as CD frames, eight to a block.
 * OpenSheet() parses the text, opens the files and hands the laid-out disc to a CueImageReader.
 * From there frames leave by two paths: ReadBlock() for a single block, or FrameSource for a whole
 * run, where Fill() reads sectors and Code() spreads them out. Both paths count in units, frame
 * numbers that run over the whole disc and include the padding after each track, and both must
 * give the same bytes.
 */
#include "core/formats/cue_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "core/batch_pipeline.h"
#include "core/formats/cd_sector.h"
#include "core/formats/cue_sheet.h"
#include "core/formats/cue_writer.h"
#include "core/run_text.h"
#include "platform/file_refusal.h"

namespace tarvik {
namespace {

constexpr std::uint32_t kFramesPerBlock = 8;  // as a CD CHD's hunk
constexpr std::uint32_t kBlockBytes = kFramesPerBlock * cd::kFrameBytes;
constexpr std::int64_t kBlocksPerBatch = 7;  // about 128 KiB of frames per job

class CueImageReader;

// Frames read from the track files on the run's thread, laid out as frames
// on the workers (audio swapped to big-endian, padding zeroed).
class FrameSource final : public BlockSource {
 public:
  FrameSource(CueImageReader& owner, unsigned threads, Until until);
  RestoreBatch& BatchOf(std::int64_t i) override { return pipeline_.BatchOf(i); }

 private:
  bool Fill(RestoreBatch& batch, std::int64_t first, std::int64_t count);
  void Code(RestoreBatch& batch);

  CueImageReader& owner_;
  const Until until_;
  // Declared last because its callbacks use owner_ and until_: it is built after them and
  // destroyed before them.
  BatchPipeline<RestoreBatch> pipeline_;
};

class CueImageReader final : public ImageReader {
 public:
  CueImageReader(File& sheet, Disc disc, std::vector<File> files, std::vector<std::size_t> fileOfTrack)
      : sheet_(sheet), disc_(std::move(disc)), files_(std::move(files)), fileOfTrack_(std::move(fileOfTrack)) {
    // Each pass overwrites units_, so the last track decides: its start, frames and padding give
    // the end of the disc. The loop reads disc_, since the parameter has been moved from by now.
    for (const Track& track : disc_.tracks) units_ = track.firstUnit + track.frames + PaddingFrames(track.frames);
  }

  const ContainerFormat& Format() const override { return FormatOf(ContainerKind::Cue); }
  std::uint64_t ImageBytes() const override { return units_ * cd::kFrameBytes; }
  std::uint32_t BlockSize() const override { return kBlockBytes; }
  // Rounded up: 20 units make 3 blocks, the last with 4 frames.
  std::uint64_t TotalBlocks() const override { return (units_ + kFramesPerBlock - 1) / kFramesPerBlock; }
  std::uint64_t FileBytes() const override {
    std::uint64_t bytes = sheet_.ImageSize().value_or(0);
    // Tracks that share a file do not count it twice, as files_ has one entry for each path.
    for (const File& file : files_) bytes += file.ImageSize().value_or(0);
    return bytes;
  }
  std::string LayoutLine() const override {
    return tarvik::Format("Tracks          %zu in %s", disc_.tracks.size(), Counted(files_.size(), "file").c_str());
  }
  Disc TheDisc() const override { return disc_; }
  std::unique_ptr<BlockSource> Restore(unsigned threads, BlockSource::Until until) override {
    return std::make_unique<FrameSource>(*this, threads, until);
  }

  std::optional<std::size_t> ReadBlock(std::uint64_t i, std::uint8_t* out, std::string& why) override {
    if (i >= TotalBlocks()) {
      why = "past the end of the image";
      return std::nullopt;
    }
    // The whole block is cleared, so `out` needs room for kBlockBytes even when the last block is
    // shorter. Padding frames, and the part of a frame behind its sector, are never written below
    // and stay zero.
    std::memset(out, 0, kBlockBytes);
    const std::uint64_t start = i * kFramesPerBlock;
    const std::uint64_t end = std::min<std::uint64_t>(start + kFramesPerBlock, units_);
    std::uint8_t sector[cd::kSectorBytes];
    for (std::uint64_t unit = start; unit < end; ++unit) {
      const std::size_t t = TrackOf(unit);
      const Track& track = disc_.tracks[t];
      const std::uint64_t inTrack = unit - track.firstUnit;
      if (inTrack >= track.frames) continue;  // padding
      const std::uint32_t sectorBytes = track.Facts().sectorBytes;
      std::uint8_t* frame = out + (unit - start) * cd::kFrameBytes;
      // With 2352-byte sectors, a track at unit 12 and byte 23520 has its unit 15 at 23520 + 3 *
      // 2352 = 30576. Padding is not in the file, so the offset counts from the track's own start.
      if (FileOf(t).ReadAt(track.fileOffset + inTrack * sectorBytes, sector, sectorBytes) != sectorBytes) {
        why = tarvik::Format("the file of track %d ends before its sectors do", track.number);
        return std::nullopt;
      }
      if (track.type == TrackType::Audio) cd::SwapSampleBytes(sector, frame, sectorBytes);
      else std::memcpy(frame, sector, sectorBytes);
    }
    return static_cast<std::size_t>((end - start) * cd::kFrameBytes);
  }

  // The track frame `unit` of the stream belongs to, padding included.
  std::size_t TrackOf(std::uint64_t unit) const {
    // Finds the last track that starts at or before `unit`, so padding falls to the track in front
    // of it. This needs the tracks in rising order of firstUnit, as LayOutDisc() makes them.
    std::size_t t = 0;
    while (t + 1 < disc_.tracks.size() && disc_.tracks[t + 1].firstUnit <= unit) ++t;
    return t;
  }
  const Disc& TheTracks() const { return disc_; }
  const File& FileOf(std::size_t track) const { return files_[fileOfTrack_[track]]; }
  std::uint64_t Units() const { return units_; }

 private:
  File& sheet_;
  const Disc disc_;
  std::vector<File> files_;
  std::vector<std::size_t> fileOfTrack_;
  std::uint64_t units_ = 0;
};

FrameSource::FrameSource(CueImageReader& owner, unsigned threads, Until until)
    : owner_(owner),
      until_(until),
      pipeline_(threads, 2 * threads + 2, kBlocksPerBatch, static_cast<std::int64_t>(owner.TotalBlocks()),
                [this](RestoreBatch& b, std::int64_t first, std::int64_t count) { return Fill(b, first, count); },
                [this](RestoreBatch& b, unsigned) { Code(b); }) {}

// Reads each block's sectors, back to back, into its packed room: up to the
// first that cannot be read (false from then on), or all of them.
bool FrameSource::Fill(RestoreBatch& batch, std::int64_t first, std::int64_t count) {
  batch.Prepare(kBlocksPerBatch, kBlocksPerBatch * kFramesPerBlock * cd::kSectorBytes, kBlocksPerBatch * kBlockBytes);
  batch.first = first;
  batch.filled = 0;
  batch.packRoom = kFramesPerBlock * cd::kSectorBytes;
  batch.spanLimit = batch.packRoom;
  batch.blockSize = kBlockBytes;
  batch.failedAt = -1;
  batch.failure = nullptr;
  const Disc& disc = owner_.TheTracks();
  for (std::int64_t i = first; i < first + count; ++i) {
    const std::size_t k = batch.Slot(i);
    // Counted before it is read, so that a block that fails still lies in the batch's range.
    ++batch.filled;
    batch.results[k] = {};
    batch.words[k].clear();
    batch.forms[k] = BlockForm::AsIs;
    std::uint64_t unit = std::uint64_t(i) * kFramesPerBlock;
    const std::uint64_t end = std::min<std::uint64_t>(unit + kFramesPerBlock, owner_.Units());
    batch.blockBytes[k] = static_cast<std::uint32_t>((end - unit) * cd::kFrameBytes);
    std::uint8_t* packed = batch.Packed(i);
    // A block can span several tracks, so each pass takes one run of frames or skips one stretch
    // of padding. Say track 1 has 10 frames and 2 of padding, and a longer track 2 starts at unit
    // 12. Block 1 (units 8 to 15) then reads units 8 and 9, skips 10 and 11, and reads 12 to 15:
    // six sectors, packed without gaps.
    while (unit < end) {
      const std::size_t t = owner_.TrackOf(unit);
      const Track& track = disc.tracks[t];
      const std::uint32_t sectorBytes = track.Facts().sectorBytes;
      const std::uint64_t inTrack = unit - track.firstUnit;
      // A run of the track's own frames in this block, then its padding.
      const std::uint64_t frames = inTrack < track.frames ? std::min(end - unit, track.frames - inTrack) : 0;
      if (frames > 0) {
        const std::size_t bytes = static_cast<std::size_t>(frames * sectorBytes);
        std::size_t got = 0;
        try {
          got = owner_.FileOf(t).ReadAt(track.fileOffset + inTrack * sectorBytes, packed, bytes);
        } catch (...) {
          // A read that throws ends the filling whatever until_ says; the exception is kept with
          // the number of its block. A read that merely comes up short is recorded in the block's
          // own result below.
          batch.failedAt = i;
          batch.failure = std::current_exception();
          return false;
        }
        if (got != bytes) {
          batch.results[k].status = InflatedBlock::Status::ReadFailed;
          batch.words[k] = Format("the file of track %d ends before its sectors do: it changed while it was read",
                                  track.number);
          if (until_ == Until::FirstFailure) return false;
          // Leaves this block only: the blocks after it are still read.
          break;
        }
        packed += bytes;
        unit += frames;
        continue;
      }
      const std::uint64_t padEnd = t + 1 < disc.tracks.size() ? disc.tracks[t + 1].firstUnit : owner_.Units();
      unit = std::min(end, padEnd);
    }
  }
  return true;
}

// Lays each block's sectors out as frames.
void FrameSource::Code(RestoreBatch& batch) {
  const Disc& disc = owner_.TheTracks();
  for (std::int64_t i = batch.first; i < batch.first + batch.filled; ++i) {
    const std::size_t k = batch.Slot(i);
    if (batch.results[k].status != InflatedBlock::Status::Ok) continue;
    const std::uint8_t* packed = batch.Packed(i);
    std::uint8_t* out = batch.Restored(i);
    std::memset(out, 0, kBlockBytes);
    const std::uint64_t start = std::uint64_t(i) * kFramesPerBlock;
    const std::uint32_t frames = batch.blockBytes[k] / cd::kFrameBytes;
    // Walks the units as Fill() did and moves `packed` on for real frames alone. The two must
    // agree on what is padding, or every later sector of the block lands in the wrong frame.
    for (std::uint32_t f = 0; f < frames; ++f) {
      const std::size_t t = owner_.TrackOf(start + f);
      const Track& track = disc.tracks[t];
      if (start + f - track.firstUnit >= track.frames) continue;  // padding
      const std::uint32_t sectorBytes = track.Facts().sectorBytes;
      std::uint8_t* frame = out + std::size_t{f} * cd::kFrameBytes;
      if (track.type == TrackType::Audio) {
        cd::SwapSampleBytes(packed, frame, sectorBytes);
      } else {
        std::memcpy(frame, packed, sectorBytes);
      }
      packed += sectorBytes;
    }
    batch.results[k].length = batch.blockBytes[k];
  }
}

// A track file's name is relative to the sheet's folder, and stays in it
// or below: a sheet does not reach into other folders.
bool StaysInFolder(const std::string& name) {
  // Path parts are compared whole: "a..b.bin" passes, while "x/../b.bin" is refused although it
  // would end up in the folder.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return false;
  for (const auto& part : std::filesystem::path(name))
    if (part == "..") return false;
  return true;
}

// Either `reader` is set, or `problem` says why there is none.
struct SheetOpening {
  std::unique_ptr<CueImageReader> reader;
  std::string problem;
};

SheetOpening OpenSheet(File& file) {
  SheetOpening opening;
  const std::uint64_t size = file.ImageSize().value_or(0);
  if (size > kLargestCueSheet) {
    opening.problem = "is larger than any CUE sheet";
    return opening;
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  // Cut to what was really read, so a short read leaves no zero bytes behind the text.
  text.resize(file.ReadAt(0, text.data(), text.size()));
  CueReading reading = ReadCueSheet(text);
  const auto refuse = [&](const CueReading& r) {
    opening.problem = r.line > 0 ? Format("line %d: %s", r.line, r.problem.c_str()) : r.problem;
  };
  if (!reading.problem.empty()) {
    refuse(reading);
    return opening;
  }
  // All names are checked before the first track file is opened. Going by tracks covers the whole
  // list of files, since ReadCueSheet() refuses a file without a track.
  for (const CueTrack& track : reading.sheet.tracks)
    if (!StaysInFolder(reading.sheet.files[track.file])) {
      opening.problem = Format("line %d: its file %s is not in the sheet's folder", track.line,
                               reading.sheet.files[track.file].c_str());
      return opening;
    }
  const std::string folder = std::filesystem::path(file.Path()).parent_path().string();
  std::map<std::string, std::size_t> opened;
  std::vector<File> files;
  // LayOutDisc() asks for sizes through this, and the asking is what opens the files. A path is
  // opened once and kept in `files`, with its place noted in `opened`, so two FILE lines with the
  // same name share one File. Failures come back as text in `why` and no FileError gets through.
  const auto sizeOf = [&](const std::string& path, std::string& why) -> std::optional<std::uint64_t> {
    try {
      if (!opened.count(path)) {
        File bin = File::OpenRead(path);
        const std::optional<std::uint64_t> bytes = bin.ImageSize();
        if (!bytes) {
          why = "it is not a file";
          return std::nullopt;
        }
        opened.emplace(path, files.size());
        files.push_back(std::move(bin));
      }
      return files[opened.at(path)].ImageSize();
    } catch (const FileError& error) {
      why = error.Reason();
      return std::nullopt;
    }
  };
  Disc disc;
  // An empty folder becomes ".", because LayOutDisc() joins folder, "/" and name: an empty one
  // would point at the root directory.
  const CueReading laid = LayOutDisc(reading.sheet, folder.empty() ? "." : folder, disc, sizeOf);
  if (!laid.problem.empty()) {
    refuse(laid);
    return opening;
  }
  std::vector<std::size_t> fileOfTrack;
  // The lookup cannot miss: track.file is the very path LayOutDisc() gave to sizeOf.
  for (const Track& track : disc.tracks) fileOfTrack.push_back(opened.at(track.file));
  opening.reader = std::make_unique<CueImageReader>(file, std::move(disc), std::move(files), std::move(fileOfTrack));
  return opening;
}

}  // namespace

ImageOpening OpenCueImage(File& file) {
  ImageOpening opening;
  opening.format = &FormatOf(ContainerKind::Cue);
  // Tested before OpenSheet(), which takes a missing size as 0 and would read a pipe as an empty
  // sheet.
  if (!file.ImageSize()) {
    opening.result = ImageOpenResult::NoSize;
    return opening;
  }
  SheetOpening sheet = OpenSheet(file);
  if (!sheet.reader) {
    opening.result = ImageOpenResult::FormatError;
    opening.problem = sheet.problem;
    return opening;
  }
  opening.result = ImageOpenResult::Ok;
  opening.reader = std::move(sheet.reader);
  return opening;
}

ImageInfo DescribeCueImage(File& file) {
  ImageInfo info;
  info.format = ContainerKind::Cue;
  ImageOpening opening = OpenCueImage(file);
  info.open = opening.result;
  info.problem = opening.problem;
  if (opening.result != ImageOpenResult::Ok) return info;
  info.tracks = opening.reader->TheDisc().tracks;
  info.setBytes = opening.reader->FileBytes();
  return info;
}

std::uint64_t FilesBytesOf(const std::string& path) {
  // Only a file named as a sheet is opened: anything else may be a pipe.
  if (IsCueSetName(path)) {
    try {
      File file = File::OpenRead(path);
      const ImageOpening opening = OpenCueImage(file);
      // The reader refers to `file` without owning it, so the sum is taken while both are alive. A
      // set that cannot be opened falls through to the size of its sheet alone.
      if (opening.reader) return opening.reader->FileBytes();
    } catch (const FileError&) {
    }
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace tarvik
