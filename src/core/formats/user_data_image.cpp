#include "core/formats/user_data_image.h"

#include <algorithm>
#include <cstring>

#include "core/disc.h"
#include "core/formats/cd_sector.h"
#include "core/run_text.h"

namespace tarvik {
namespace {

class UserDataImage;

// The CD's blocks as they are handed back, each turned in place into the
// user data of its frames (at the start of its room) before it is given on.
class UserDataSource final : public BlockSource {
 public:
  UserDataSource(std::unique_ptr<BlockSource> frames, const Track& track, std::uint32_t framesPerBlock)
      : frames_(std::move(frames)), track_(track), framesPerBlock_(framesPerBlock) {}

  RestoreBatch& BatchOf(std::int64_t i) override {
    RestoreBatch& batch = frames_->BatchOf(i);
    // Blocks are asked for in order, some more than once: each is turned once.
    if (i == next_) {
      ++next_;
      if (batch.failedAt != i) Turn(batch, i);
    }
    return batch;
  }

 private:
  void Turn(RestoreBatch& batch, std::int64_t i) {
    const std::size_t k = batch.Slot(i);
    InflatedBlock& result = batch.results[k];
    if (result.status != InflatedBlock::Status::Ok) return;
    const std::uint64_t firstFrame = std::uint64_t(i) * framesPerBlock_;
    const auto frames = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(framesPerBlock_, track_.frames > firstFrame ? track_.frames - firstFrame : 0));
    std::uint8_t* block = batch.Restored(i);
    const TrackTypeFacts& facts = track_.Facts();
    for (std::uint32_t f = 0; f < frames; ++f) {
      const std::uint8_t* frame = block + std::size_t{f} * cd::kFrameBytes;
      // A Mode 2 sector's submode (in its subheader) tells Form 2 apart.
      if (facts.mayBeForm2 && (frame[facts.userDataAt - 6] & cd::kSubmodeForm2)) {
        result.status = InflatedBlock::Status::InflateFailed;
        batch.words[k] = Format("sector %llu of the track is a Form 2 sector of 2324 bytes, which an ISO cannot keep",
                                static_cast<unsigned long long>(firstFrame + f));
        return;
      }
      std::memmove(block + std::size_t{f} * 2048, frame + facts.userDataAt, 2048);
    }
    result.length = std::size_t{frames} * 2048;
  }

  std::unique_ptr<BlockSource> frames_;
  const Track track_;
  const std::uint32_t framesPerBlock_;
  std::int64_t next_ = 0;
};

class UserDataImage final : public ImageReader {
 public:
  UserDataImage(std::unique_ptr<ImageReader> frames, const Track& track)
      : frames_(std::move(frames)), track_(track), framesPerBlock_(frames_->BlockSize() / cd::kFrameBytes) {}

  const ContainerFormat& Format() const override { return frames_->Format(); }
  std::uint64_t ImageBytes() const override { return track_.frames * 2048; }
  std::uint32_t BlockSize() const override { return framesPerBlock_ * 2048; }
  std::uint64_t TotalBlocks() const override { return (track_.frames + framesPerBlock_ - 1) / framesPerBlock_; }
  std::uint64_t FileBytes() const override { return frames_->FileBytes(); }
  std::string LayoutLine() const override { return frames_->LayoutLine(); }
  std::unique_ptr<BlockSource> Restore(unsigned threads, BlockSource::Until until) override {
    return std::make_unique<UserDataSource>(frames_->Restore(threads, until), track_, framesPerBlock_);
  }
  std::optional<std::size_t> ReadBlock(std::uint64_t, std::uint8_t*, std::string& why) override {
    why = "a CD's data track is read as its frames";
    return std::nullopt;
  }
  // The CD's checksum covers its frames: every block is handed back only
  // when the whole track is, so it is checked when the last block is.
  WholeImageCheck CheckWhole() const override { return frames_->CheckWhole(); }

 private:
  std::unique_ptr<ImageReader> frames_;
  const Track track_;
  const std::uint32_t framesPerBlock_;
};

}  // namespace

std::unique_ptr<ImageReader> UserDataOf(std::unique_ptr<ImageReader> image, std::string& why) {
  const Disc disc = image->TheDisc();
  if (!disc.IsCd()) return image;
  why = disc.WhyNotOneDataTrack();
  if (!why.empty()) return nullptr;
  if (disc.tracks[0].firstUnit != 0 || image->BlockSize() % cd::kFrameBytes != 0) {
    why = "its frames do not start its image";
    return nullptr;
  }
  return std::make_unique<UserDataImage>(std::move(image), disc.tracks[0]);
}

}  // namespace tarvik
