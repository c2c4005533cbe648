#include "core/formats/chd_image.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/batch_pipeline.h"
#include "core/formats/cd_hunk_encoder.h"
#include "core/formats/cd_sector.h"
#include "core/formats/chd_reader.h"
#include "core/formats/chd_writer.h"
#include "core/heap_array.h"
#include "core/image_hashes.h"

namespace tarvik {
namespace {

// About this much image per job, at least one hunk.
constexpr std::uint64_t kBatchBytes = 128 * 1024;
// What the batches in flight may hold at most, unless two batches need more.
constexpr std::uint64_t kInFlightBytes = 64 * 1024 * 1024;

// Hunks of a batch as the map places them, beside what every batch holds.
struct HunkBatch : RestoreBatch {
  std::vector<chd::MapEntry> entries;  // where each hunk's bytes lie (a reference followed)
  std::vector<char> toDecode;          // read whole, to be decoded
  std::vector<const std::uint8_t*> bytes;  // where each hunk's bytes were read to
};

class ChdImageReader;

// Hunks read on the run's thread and decoded on the workers, handed back in
// order; the image's SHA-1 taken over them as they are handed back.
class HunkRestorer final : public BlockSource {
 public:
  HunkRestorer(File& file, ChdImageReader& owner, unsigned threads, Until until);
  RestoreBatch& BatchOf(std::int64_t i) override;

 private:
  bool Fill(HunkBatch& batch, std::int64_t first, std::int64_t count);
  void Code(HunkBatch& batch, unsigned worker);

  File& file_;
  ChdImageReader& owner_;
  const chd::ChdReader& reader_;
  const Until until_;
  std::vector<std::unique_ptr<chd::ChdReader::Codecs>> codecs_;  // one set per worker
  chd::Sha1 sha1_;
  std::int64_t nextHashed_ = 0;
  bool hashable_ = true;  // every hunk so far restored
  BatchPipeline<HunkBatch> pipeline_;  // last: stopped before the rest goes
};

class ChdImageReader final : public ImageReader {
 public:
  explicit ChdImageReader(File& file) : file_(file), reader_(file) {}

  chd::OpenResult Open() { return reader_.Open(); }
  const chd::ChdReader& Reader() const { return reader_; }

  const ContainerFormat& Format() const override { return FormatOf(ContainerKind::Chd); }
  std::uint64_t ImageBytes() const override { return reader_.Head().logicalBytes; }
  std::uint32_t BlockSize() const override { return reader_.Head().hunkBytes; }
  std::uint64_t TotalBlocks() const override { return reader_.HunkCount(); }
  std::uint64_t FileBytes() const override { return reader_.FileBytes(); }
  Disc TheDisc() const override { return reader_.TheDisc(); }
  std::string LayoutLine() const override {
    std::string line = "Codecs         ";
    for (const std::uint32_t codec : reader_.Head().codecs)
      if (codec != 0) line += " " + chd::TagText(codec);
    return reader_.Head().codecs[0] != 0 ? line : line + " none";
  }
  std::unique_ptr<BlockSource> Restore(unsigned threads, BlockSource::Until until) override {
    wholeHashed_ = false;
    return std::make_unique<HunkRestorer>(file_, *this, threads, until);
  }
  std::optional<std::size_t> ReadBlock(std::uint64_t i, std::uint8_t* out, std::string& why) override {
    if (i >= reader_.HunkCount()) {
      why = "past the end of the image";
      return std::nullopt;
    }
    const chd::HunkResult result = reader_.ReadHunk(i, out);
    if (result.ok) return HunkImageBytes(i);
    why = result.what;
    return std::nullopt;
  }
  // Files of the uncompressed layout carry no SHA-1 (all zeros).
  WholeImageCheck CheckWhole() const override {
    if (!wholeHashed_ || reader_.Head().rawSha1 == chd::Sha1Digest{}) return WholeImageCheck::None;
    return wholeSha1_ == reader_.Head().rawSha1 ? WholeImageCheck::Matches : WholeImageCheck::Differs;
  }

  std::optional<std::array<std::uint8_t, 20>> StoredImageSha1() const override {
    if (reader_.TheDisc().IsCd() || reader_.Head().rawSha1 == chd::Sha1Digest{}) return std::nullopt;
    std::array<std::uint8_t, 20> sha1;
    std::copy(reader_.Head().rawSha1.begin(), reader_.Head().rawSha1.end(), sha1.begin());
    return sha1;
  }

  // The bytes of the image hunk i holds: a hunk, or the rest of the image.
  std::uint32_t HunkImageBytes(std::uint64_t i) const {
    const std::uint64_t hunk = reader_.Head().hunkBytes;
    return static_cast<std::uint32_t>(std::min(hunk, reader_.Head().logicalBytes - i * hunk));
  }
  void TookWhole(const chd::Sha1Digest& digest) {
    wholeSha1_ = digest;
    wholeHashed_ = true;
  }

 private:
  File& file_;
  chd::ChdReader reader_;
  chd::Sha1Digest wholeSha1_{};
  bool wholeHashed_ = false;
};

std::int64_t HunksPerBatch(const chd::ChdReader& reader) {
  return static_cast<std::int64_t>(std::max<std::uint64_t>(1, kBatchBytes / reader.Head().hunkBytes));
}

std::size_t Depth(const chd::ChdReader& reader, unsigned threads) {
  const std::uint64_t bytesPerHunk = 2 * std::uint64_t{reader.Head().hunkBytes};
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(
      kInFlightBytes / (HunksPerBatch(reader) * bytesPerHunk), 2, 2 * threads + 2));
}

HunkRestorer::HunkRestorer(File& file, ChdImageReader& owner, unsigned threads, Until until)
    : file_(file),
      owner_(owner),
      reader_(owner.Reader()),
      until_(until),
      pipeline_(threads, Depth(owner.Reader(), threads), HunksPerBatch(owner.Reader()),
                static_cast<std::int64_t>(owner.Reader().HunkCount()),
                [this](HunkBatch& b, std::int64_t first, std::int64_t count) { return Fill(b, first, count); },
                [this](HunkBatch& b, unsigned worker) { Code(b, worker); }) {
  for (unsigned k = 0; k < threads; ++k) codecs_.push_back(chd::ChdReader::MakeCodecs());
}

RestoreBatch& HunkRestorer::BatchOf(std::int64_t i) {
  HunkBatch& batch = pipeline_.BatchOf(i);
  if (i == nextHashed_ && hashable_) {
    const std::size_t k = batch.Slot(i);
    if (batch.failedAt != i && batch.results[k].status == InflatedBlock::Status::Ok) {
      sha1_.Add(batch.Restored(i), batch.results[k].length);
      if (++nextHashed_ == static_cast<std::int64_t>(reader_.HunkCount())) owner_.TookWhole(sha1_.Finish());
    } else {
      hashable_ = false;
    }
  }
  return batch;
}

// Reads the bytes of a batch's hunks: up to the first that cannot be read
// (false from then on), or all of them.
bool HunkRestorer::Fill(HunkBatch& batch, std::int64_t first, std::int64_t count) {
  const std::uint32_t hunkBytes = reader_.Head().hunkBytes;
  // The batch's own hunks, read at once, then a hunk's room each for bytes
  // that lie elsewhere (references to earlier hunks).
  const auto hunkRoom = static_cast<std::size_t>(count) * hunkBytes;
  batch.Prepare(count, 2 * hunkRoom, hunkRoom);
  batch.entries.resize(static_cast<std::size_t>(count));
  batch.toDecode.resize(static_cast<std::size_t>(count));
  batch.bytes.resize(static_cast<std::size_t>(count));
  batch.first = first;
  batch.filled = 0;
  batch.packRoom = hunkBytes;
  batch.spanLimit = hunkBytes;
  batch.blockSize = hunkBytes;
  batch.failedAt = -1;
  batch.failure = nullptr;
  // The hunks whose bytes are in the file lie back to back: one read.
  std::uint64_t windowStart = 0, windowEnd = 0;
  for (std::int64_t i = first; i < first + count; ++i) {
    const chd::MapEntry& own = reader_.Entry(static_cast<std::uint64_t>(i));
    if (own.type > chd::kStored) continue;
    if (windowEnd == 0) windowStart = own.offset;
    windowEnd = std::max<std::uint64_t>(windowEnd, own.offset + own.length);
  }
  std::size_t windowBytes = 0;
  if (windowEnd > windowStart && windowEnd - windowStart <= std::uint64_t(count) * hunkBytes) {
    try {
      windowBytes = file_.ReadAt(windowStart, batch.packed.get(), static_cast<std::size_t>(windowEnd - windowStart));
    } catch (...) {
      windowBytes = 0;  // each hunk is read on its own, and the refusal told at its own
    }
  }
  for (std::int64_t i = first; i < first + count; ++i) {
    const std::size_t k = batch.Slot(i);
    ++batch.filled;
    batch.forms[k] = BlockForm::AsIs;
    batch.words[k].clear();
    batch.toDecode[k] = 0;
    batch.results[k] = {};
    batch.blockBytes[k] = owner_.HunkImageBytes(static_cast<std::uint64_t>(i));
    batch.packedBytes[k] = 0;
    batch.spanBytes[k] = 0;
    chd::MapEntry& data = batch.entries[k];
    const chd::HunkResult where = reader_.Locate(static_cast<std::uint64_t>(i), data);
    if (!where.ok) {
      batch.results[k].status = where.cutShort ? InflatedBlock::Status::ReadFailed : InflatedBlock::Status::InflateFailed;
      batch.words[k] = where.what;
      if (until_ == Until::FirstFailure) return false;
      continue;
    }
    batch.spanBytes[k] = data.length;
    if (data.offset >= windowStart && data.offset + data.length <= windowStart + windowBytes) {
      batch.bytes[k] = batch.packed.get() + (data.offset - windowStart);
      batch.packedBytes[k] = data.length;
      batch.toDecode[k] = 1;
      continue;
    }
    std::uint8_t* room = batch.packed.get() + (static_cast<std::size_t>(count) + k) * hunkBytes;
    batch.bytes[k] = room;
    std::size_t bytesIn = 0;
    try {
      bytesIn = file_.ReadAt(data.offset, room, data.length);
    } catch (...) {
      batch.failedAt = i;
      batch.failure = std::current_exception();
      return false;
    }
    batch.packedBytes[k] = bytesIn;
    if (bytesIn != data.length) {
      batch.results[k].status = InflatedBlock::Status::ReadFailed;
      batch.words[k] = "the file ends before its bytes do";
      if (until_ == Until::FirstFailure) return false;
      continue;
    }
    batch.toDecode[k] = 1;
  }
  return true;
}

// On a worker: decodes the batch's hunks, up to the first that fails or all.
void HunkRestorer::Code(HunkBatch& batch, unsigned worker) {
  for (std::int64_t i = batch.first; i < batch.first + batch.filled; ++i) {
    const std::size_t k = batch.Slot(i);
    if (!batch.toDecode[k]) {
      if (until_ == Until::FirstFailure) return;
      continue;
    }
    const chd::HunkResult decoded = reader_.DecodePacked(batch.entries[k], batch.bytes[k], batch.Restored(i), *codecs_[worker]);
    if (decoded.ok) {
      batch.results[k].length = batch.blockBytes[k];
      continue;
    }
    batch.results[k].status = InflatedBlock::Status::InflateFailed;
    batch.words[k] = decoded.what;
    if (until_ == Until::FirstFailure) return;
  }
}

// ---- writing ----------------------------------------------------------------------

// What each level writes: 1-4 zlib alone, 5-9 the smaller of lzma and zlib
// 9 for each hunk. On disc sectors lzma's hash-chain presets (0-3) gain
// little over zlib and its binary-tree ones (4-9) much; among these, preset
// 5's shorter matches pack 2048-byte hunks smallest, so it is level 9.
// With zstd asked for, zstd alone at a level of its own scale for each.
struct LevelPlan {
  std::array<std::uint32_t, 4> codecs;
  int zlibLevel;
  int lzmaPreset;
  int zstdLevel = 0;
};

LevelPlan PlanFor(int level, bool zstd) {
  static constexpr int kZlib[] = {1, 3, 6, 9};
  static constexpr int kLzma[] = {0, 2, 4, 6, 5};
  level = std::clamp(level, 1, 9);
  if (zstd) return {{chd::kZstd, 0, 0, 0}, 0, 0, chd::ZstdLevelFor(level)};
  if (level <= 4) return {{chd::kZlib, 0, 0, 0}, kZlib[level - 1], 0};
  return {{chd::kLzma, chd::kZlib, 0, 0}, 9, kLzma[level - 5]};
}

// A hunk as the run's writer takes it back.
EncodedBlock BlockOf(const chd::EncodedHunk& hunk) {
  EncodedBlock block;
  block.encoding = hunk.type == chd::kStored ? BlockEncoding::Stored : BlockEncoding::Deflate;
  block.length = hunk.length;
  block.slot = hunk.type;
  block.crc = hunk.crc;
  block.digest = hunk.sha1;
  return block;
}

EncodedBlock ShortInput() {
  EncodedBlock block;
  block.status = EncodedBlock::Status::ShortInput;
  return block;
}

class ChdBlockEncoder final : public BlockEncoder {
 public:
  ChdBlockEncoder(const LevelPlan& plan, std::uint32_t hunkBytes)
      : encoder_(plan.codecs, plan.zlibLevel, plan.lzmaPreset, plan.zstdLevel), hunkBytes_(hunkBytes) {}
  EncodedBlock Encode(std::uint64_t, const std::uint8_t* in, std::size_t inBytes, std::uint8_t* out,
                      std::uint8_t*) override {
    if (inBytes < hunkBytes_) return ShortInput();
    return BlockOf(encoder_.Encode(in, hunkBytes_, out));
  }

 private:
  chd::HunkEncoder encoder_;
  const std::uint32_t hunkBytes_;
};

// A CD: hunks of whole frames, coded with the CD codecs.
class CdHunkBlockEncoder final : public BlockEncoder {
 public:
  CdHunkBlockEncoder(const chd::CdCodecPlan& plan, std::uint32_t hunkBytes, const Disc& disc)
      : encoder_(plan, hunkBytes), hunkBytes_(hunkBytes) {
    // Where the audio tracks lie in the stream, their padding included.
    for (std::size_t t = 0; t < disc.tracks.size(); ++t) {
      const Track& track = disc.tracks[t];
      if (track.type != TrackType::Audio) continue;
      const std::uint64_t end = t + 1 < disc.tracks.size() ? disc.tracks[t + 1].firstUnit
                                                           : track.firstUnit + track.frames + PaddingFrames(track.frames);
      audio_.emplace_back(track.firstUnit, end);
    }
  }
  EncodedBlock Encode(std::uint64_t i, const std::uint8_t* in, std::size_t inBytes, std::uint8_t* out,
                      std::uint8_t*) override {
    if (inBytes < hunkBytes_) return ShortInput();
    const std::uint64_t first = i * (hunkBytes_ / cd::kFrameBytes);
    const std::uint64_t last = first + hunkBytes_ / cd::kFrameBytes;
    std::uint64_t audioFrames = 0;
    for (const auto& [from, to] : audio_)
      if (from < last && to > first) audioFrames += std::min(to, last) - std::max(from, first);
    return BlockOf(encoder_.Encode(in, static_cast<std::uint32_t>(audioFrames), out));
  }

 private:
  chd::CdHunkEncoder encoder_;
  const std::uint32_t hunkBytes_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> audio_;  // units [from, to)
};

// The file, hunk by hunk, whatever the hunks hold: a DVD's sectors, or a
// CD's frames with one `CHT2` entry a track.
class ChdImageWriter final : public ImageWriter {
 public:
  using MakeEncoder = std::function<std::unique_ptr<BlockEncoder>()>;
  ChdImageWriter(File& file, const ImageShape& shape, std::uint64_t logicalBytes, std::uint32_t unitBytes,
                 const std::array<std::uint32_t, 4>& codecs, std::vector<chd::MetadataEntry> metadata,
                 MakeEncoder makeEncoder)
      : totalBlocks_(shape.totalBlocks),
        codecs_(codecs),
        makeEncoder_(std::move(makeEncoder)),
        writer_(file, logicalBytes, shape.blockBytes, unitBytes, codecs, std::move(metadata)) {}

  std::string LayoutLine() const override {
    std::string line = "codecs         ";
    for (const std::uint32_t codec : codecs_)
      if (codec != 0) line += " " + chd::TagText(codec);
    return line;
  }
  std::uint64_t LargestFileBytes() const override { return writer_.LargestFileBytes(totalBlocks_); }
  std::unique_ptr<BlockEncoder> Encoder(int) const override { return makeEncoder_(); }
  void WriteFrame() override { writer_.WriteFrame(); }
  bool Fits(const EncodedBlock&) const override { return true; }
  void AppendBlock(std::uint64_t, const std::uint8_t* raw, const std::uint8_t* packed,
                   const EncodedBlock& block) override {
    chd::EncodedHunk hunk;
    hunk.type = block.slot;
    hunk.length = block.length;
    hunk.crc = block.crc;
    hunk.sha1 = block.digest;
    writer_.AppendHunk(raw, packed, hunk);
  }
  void Finish() override { writer_.Finish(); }
  std::uint64_t WritePosition() const override { return writer_.WritePosition(); }

 private:
  const std::uint64_t totalBlocks_;
  const std::array<std::uint32_t, 4> codecs_;
  const MakeEncoder makeEncoder_;
  chd::ChdWriter writer_;
};

// A refusal as words after the file's name: what the file is, or what is
// damaged in it.
std::string ProblemWords(chd::OpenResult result, const std::string& problem) {
  switch (result) {
    case chd::OpenResult::Ok:
    case chd::OpenResult::NotChd:
      return {};
    case chd::OpenResult::Damaged:
    case chd::OpenResult::UnknownCodec:
    case chd::OpenResult::NotSectors:
      return problem;
    default:
      return "is " + problem;
  }
}

}  // namespace

ImageOpening OpenChdImage(File& file) {
  ImageOpening opening;
  opening.format = &FormatOf(ContainerKind::Chd);
  if (!file.ImageSize()) {
    opening.result = ImageOpenResult::NoSize;
    return opening;
  }
  auto reader = std::make_unique<ChdImageReader>(file);
  const chd::OpenResult result = reader->Open();
  if (result == chd::OpenResult::Ok) {
    opening.result = ImageOpenResult::Ok;
    opening.reader = std::move(reader);
    return opening;
  }
  opening.result = ImageOpenResult::FormatError;
  opening.problem = ProblemWords(result, reader->Reader().Problem());
  return opening;
}

ImageInfo DescribeChdImage(File& file) {
  ImageInfo info;
  info.format = ContainerKind::Chd;
  ImageOpening opening = OpenChdImage(file);
  info.open = opening.result;
  info.problem = opening.problem;
  if (opening.result != ImageOpenResult::Ok) return info;
  const chd::ChdReader& reader = static_cast<const ChdImageReader&>(*opening.reader).Reader();
  const chd::Header& head = reader.Head();
  ChdInfo chd;
  chd.version = reader.Version();
  chd.imageBytes = head.logicalBytes;
  chd.hunkBytes = head.hunkBytes;
  chd.unitBytes = head.unitBytes;
  chd.hunks = reader.HunkCount();
  chd.fileBytes = reader.FileBytes();
  for (const std::uint32_t codec : head.codecs)
    if (codec != 0) chd.codecs.push_back({chd::TagText(codec), 0});
  for (std::uint64_t i = 0; i < chd.hunks; ++i) {
    const chd::MapEntry& entry = reader.Entry(i);
    if (entry.type < chd::kStored && entry.type < chd.codecs.size()) ++chd.codecs[entry.type].hunks;
    else if (entry.type == chd::kStored) ++chd.storedHunks;
    else if (entry.type == chd::kSelf) ++chd.referenceHunks;
    else ++chd.emptyHunks;
  }
  for (const std::uint32_t tag : reader.Tags()) chd.tags.push_back(chd::TagText(tag));
  chd.hardDiskOfDvdSectors = reader.HardDiskOfDvdSectors();
  chd.rawSha1 = HexOf(head.rawSha1);
  chd.overallSha1 = HexOf(head.overallSha1);
  // The file opened only with an overall SHA-1 that holds, or none stored.
  chd.sha1Stored = reader.StoresSha1();
  info.chd = std::move(chd);
  if (reader.TheDisc().IsCd()) info.tracks = reader.TheDisc().tracks;
  return info;
}

std::unique_ptr<ImageWriter> MakeChdImageWriter(const ContainerFormat&, File& file, const ImageShape& shape,
                                                int level, const IndexLimits&) {
  if (shape.cd) {
    const chd::CdCodecPlan plan = chd::CdPlanFor(level, shape.zstd);
    return std::make_unique<ChdImageWriter>(
        file, shape, shape.imageBytes, cd::kFrameBytes, plan.Codecs(), chd::CdMetadata(*shape.cd),
        [plan, shape] { return std::make_unique<CdHunkBlockEncoder>(plan, shape.blockBytes, *shape.cd); });
  }
  const LevelPlan plan = PlanFor(level, shape.zstd);
  return std::make_unique<ChdImageWriter>(file, shape, shape.imageBytes, cso::kBlockSize, plan.codecs,
                                          chd::DvdMetadata(), [plan, hunk = shape.blockBytes] {
                                            return std::make_unique<ChdBlockEncoder>(plan, hunk);
                                          });
}

}  // namespace tarvik
