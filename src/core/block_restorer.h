// Restoring the blocks of a compressed image on a pool of workers, handed back in
// block order: what decompression writes and what verify checks.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "core/batch_pipeline.h"
#include "core/block_codec.h"
#include "core/formats/cso_reader.h"
#include "core/heap_array.h"
#include "platform/file.h"

namespace tarvik {

// Blocks read from the source and restored together by one worker. The
// buffers are taken from the system untouched (a damaged header may claim
// large blocks that a short file never fills) and kept for the next batch.
struct RestoreBatch {
  std::int64_t first = 0;
  std::int64_t filled = 0;  // blocks whose bytes were read or found unreadable
  std::uint64_t packRoom = 0;  // room for each block's bytes
  std::uint64_t spanLimit = 0; // the most bytes a block may take
  std::uint32_t blockSize = 0;
  HeapArray<std::uint8_t> packed;    // packRoom bytes per block
  HeapArray<std::uint8_t> restored;  // one block per block
  std::vector<std::size_t> packedBytes;  // bytes read for each block
  std::vector<std::uint64_t> spanBytes;  // bytes the index gives each block
  std::vector<std::uint32_t> blockBytes; // bytes each block restores to
  std::vector<BlockForm> forms;
  std::vector<InflatedBlock> results;
  // A format's own words for a block that did not restore, where it gives
  // them (a CHD hunk's); empty: the words come from the fields above.
  std::vector<std::string> words;
  std::int64_t failedAt = -1;  // the block whose read the file system refused
  std::exception_ptr failure;

  // Takes the buffers for `count` blocks, once: `packedRoom` bytes for
  // what is read, `restoredRoom` for what is restored.
  void Prepare(std::int64_t count, std::size_t packedRoom, std::size_t restoredRoom) {
    if (packed) return;
    packed = Allocate<std::uint8_t>(packedRoom);
    restored = Allocate<std::uint8_t>(restoredRoom);
    const auto n = static_cast<std::size_t>(count);
    packedBytes.resize(n);
    spanBytes.resize(n);
    blockBytes.resize(n);
    forms.resize(n);
    results.resize(n);
    words.resize(n);
  }

  std::uint8_t* Packed(std::int64_t i) { return packed.get() + (i - first) * packRoom; }
  std::uint8_t* Restored(std::int64_t i) { return restored.get() + (i - first) * blockSize; }
  std::size_t Slot(std::int64_t i) const { return static_cast<std::size_t>(i - first); }
};

// The log line of block i of `batch`, which did not restore, as the runs
// tell it: " block=7 : read error", " block 7 : inflate : invalid block type
// [-3]" (LZ4 for an LZ4 block), " block 7 : block size error 1000 != 2048";
// `label` names the block ("block", "source block").
std::string RestoreFailureLine(const RestoreBatch& batch, std::int64_t i, const char* label = "block");

// The codec's words for a block that did not inflate, or words of our own
// where it left none.
std::string InflateWords(const InflatedBlock& result);

// What is wrong with block i of `batch`, which did not restore, in plain
// words: "stored in 100 bytes, short of its 2048", "restores 1800 bytes,
// not 2048", the codec's words for a stream it refused. What decompression,
// recompression and verify all say of it.
std::string DamageWords(const RestoreBatch& batch, std::int64_t i);

// How the `bytesIn` bytes read of a CSO-layout block at `span`, which
// restores to `blockBytes`, become the block: as its encoding says. In a CSO
// v1 file, one exactly a block long without alignment is copied, as such
// files have always been read; with alignment, a deflate stream plus its
// padding can span exactly a block, so the stream is tried first.
inline BlockForm FormOfSpan(const CsoReader& reader, const BlockSpan& span, std::size_t bytesIn, std::uint32_t blockBytes) {
  switch (span.encoding) {
    case BlockEncoding::Stored: return BlockForm::AsIs;
    case BlockEncoding::Lz4: return BlockForm::Lz4;
    case BlockEncoding::Deflate: break;
  }
  if (bytesIn != blockBytes || !reader.Format().cso->blockLongIsStored) return BlockForm::Deflated;
  return reader.Header().IndexAlign > 0 ? BlockForm::DeflatedOrAsIs : BlockForm::AsIs;
}

// Blocks restored on a pool of workers, handed back in block order: what
// every format's reader offers the runs.
class BlockSource {
 public:
  enum class Until {
    FirstFailure,  // nothing after the first block that fails is read or restored
    EveryBlock,    // every block is read and restored, failed ones included
  };

  virtual ~BlockSource() = default;
  // The batch holding block i, read and restored. Blocks are asked for in
  // order; a refusal by the file system is in the batch (failedAt, failure).
  virtual RestoreBatch& BatchOf(std::int64_t i) = 0;
};

// The blocks of a CSO v1, CSO v2 or ZSO image.
class BlockRestorer : public BlockSource {
 public:

  // `source` and `reader` must outlive the restorer.
  BlockRestorer(File& source, const CsoReader& reader, unsigned threads, Until until);

  RestoreBatch& BatchOf(std::int64_t i) override { return pipeline_.BatchOf(i); }

 private:
  bool Fill(RestoreBatch& batch, std::int64_t first, std::int64_t count);
  void Code(RestoreBatch& batch, unsigned worker);

  File& source_;
  const CsoReader& reader_;
  const Until until_;
  std::vector<CodecSet> codecs_;  // one set per worker
  BatchPipeline<RestoreBatch> pipeline_;  // last: stopped before the rest goes
};

}  // namespace tarvik
