#include "core/block_restorer.h"

#include <algorithm>

#include "core/run_text.h"

namespace tarvik {
namespace {

// About this much image per job, at least one block.
constexpr std::uint64_t kBatchBytes = 128 * 1024;
// What the batches in flight may hold at most, unless two batches need more.
constexpr std::uint64_t kInFlightBytes = 64 * 1024 * 1024;

std::int64_t BlocksPerBatch(const CsoReader& reader) {
  return static_cast<std::int64_t>(std::max<std::uint64_t>(1, kBatchBytes / reader.Header().BlockSize));
}

// Room for one block's bytes: as much as a block may take, but never more
// than the whole file holds (a header may claim blocks of 16 MiB).
std::uint64_t PackRoom(const CsoReader& reader) { return std::min(reader.MaxStoredLength(), reader.FileBytes()); }

std::size_t Depth(const CsoReader& reader, unsigned threads) {
  const std::uint64_t bytesPerBlock = PackRoom(reader) + reader.Header().BlockSize;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(
      kInFlightBytes / (BlocksPerBatch(reader) * bytesPerBlock), 2, 2 * threads + 2));
}

}  // namespace

std::string RestoreFailureLine(const RestoreBatch& batch, std::int64_t i, const char* label) {
  const InflatedBlock& result = batch.results[batch.Slot(i)];
  const auto n = static_cast<long long>(i);
  if (batch.Slot(i) < batch.words.size() && !batch.words[batch.Slot(i)].empty())
    return Format(" %s %lld : %s", label, n, batch.words[batch.Slot(i)].c_str());
  switch (result.status) {
    case InflatedBlock::Status::ReadFailed:
      return Format(" %s=%lld : read error", label, n);
    case InflatedBlock::Status::SizeMismatch:
      return Format(" %s %lld : block size error %d != %d", label, n, static_cast<int>(result.length),
                    static_cast<int>(batch.blockBytes[batch.Slot(i)]));
    default:
      return Format(" %s %lld : %s : %s [%d]", label, n, batch.forms[batch.Slot(i)] == BlockForm::Lz4 ? "LZ4" : "inflate",
                    result.message.c_str(), result.code);
  }
}

std::string InflateWords(const InflatedBlock& result) {
  return result.message.empty() ? "its data does not end where the block does" : result.message;
}

std::string DamageWords(const RestoreBatch& batch, std::int64_t i) {
  const std::size_t k = batch.Slot(i);
  const InflatedBlock& result = batch.results[k];
  if (k < batch.words.size() && !batch.words[k].empty()) return batch.words[k];
  switch (result.status) {
    case InflatedBlock::Status::ReadFailed:
      return batch.spanBytes[k] > batch.spanLimit ? "the index gives it more bytes than a block can take"
                                                  : "the file ends before its bytes do";
    case InflatedBlock::Status::SizeMismatch:
      if (batch.forms[k] == BlockForm::AsIs)
        return Format("stored in %zu bytes, short of its %u", result.length, batch.blockBytes[k]);
      return Format("restores %zu bytes, not %u", result.length, batch.blockBytes[k]);
    default:
      return InflateWords(result);
  }
}

BlockRestorer::BlockRestorer(File& source, const CsoReader& reader, unsigned threads, Until until)
    : source_(source),
      reader_(reader),
      until_(until),
      codecs_(threads),
      pipeline_(threads, Depth(reader, threads), BlocksPerBatch(reader),
                static_cast<std::int64_t>(reader.TotalBlocks()),
                [this](RestoreBatch& b, std::int64_t first, std::int64_t count) { return Fill(b, first, count); },
                [this](RestoreBatch& b, unsigned worker) { Code(b, worker); }) {}

// Reads the stored bytes of a batch's blocks: up to the first that cannot be
// read (false from then on), or all of them.
bool BlockRestorer::Fill(RestoreBatch& batch, std::int64_t first, std::int64_t count) {
  const std::uint32_t blockSize = reader_.Header().BlockSize;
  const std::uint64_t packRoom = PackRoom(reader_);
  batch.Prepare(count, static_cast<std::size_t>(count * packRoom), static_cast<std::size_t>(count) * blockSize);
  batch.first = first;
  batch.filled = 0;
  batch.packRoom = packRoom;
  batch.spanLimit = reader_.MaxStoredLength();
  batch.blockSize = blockSize;
  batch.failedAt = -1;
  batch.failure = nullptr;
  for (std::int64_t i = first; i < first + count; ++i) {
    const std::size_t k = static_cast<std::size_t>(i - first);
    ++batch.filled;
    batch.forms[k] = BlockForm::Unread;
    const BlockSpan span = reader_.Locate(static_cast<std::uint64_t>(i));
    batch.spanBytes[k] = span.length;
    batch.blockBytes[k] = reader_.BlockBytes(static_cast<std::uint64_t>(i));
    batch.packedBytes[k] = 0;
    // A damaged index can claim more than a block's room: never read that.
    if (span.length > reader_.MaxStoredLength()) {
      if (until_ == Until::FirstFailure) return false;
      continue;
    }
    std::size_t bytesIn = 0;
    try {
      source_.Seek(span.position);
      // More than the file holds is cut short whatever is read.
      bytesIn = source_.Read(batch.Packed(i), static_cast<std::size_t>(std::min(span.length, packRoom)));
    } catch (...) {
      batch.failedAt = i;
      batch.failure = std::current_exception();
      return false;
    }
    batch.packedBytes[k] = bytesIn;
    if (bytesIn != span.length) {
      if (until_ == Until::FirstFailure) return false;
      continue;
    }
    batch.forms[k] = FormOfSpan(reader_, span, bytesIn, batch.blockBytes[k]);
  }
  return true;
}

// On a worker: restores the batch's blocks, up to the first that fails or all.
void BlockRestorer::Code(RestoreBatch& batch, unsigned worker) {
  for (std::int64_t i = batch.first; i < batch.first + batch.filled; ++i) {
    const std::size_t k = static_cast<std::size_t>(i - batch.first);
    batch.results[k] = RestoreBlock(codecs_[worker], batch.forms[k], batch.Packed(i), batch.packedBytes[k],
                                    batch.blockSize, batch.blockBytes[k], reader_.Header().IndexAlign,
                                    batch.Restored(i));
    if (batch.results[k].status != InflatedBlock::Status::Ok && until_ == Until::FirstFailure) return;
  }
}


}  // namespace tarvik
