// Blocks in batches through a pool of workers, handed back strictly in order.
//
// The run's own thread fills batches (reads their bytes) ahead of where it
// is, workers code them in any order, and the run takes them back batch by
// batch in block order, so that what it writes does not depend on the
// number of workers. At most `depth` batches exist at once: memory stays
// bounded whatever the image size.
#pragma once

#include <cassert>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/worker_pool.h"

namespace tarvik {

template <typename Batch>
class BatchPipeline {
 public:
  // Fills `batch` with blocks [first, first + count) on the run's thread;
  // false: nothing after this batch is wanted (a read failed).
  using Fill = std::function<bool(Batch& batch, std::int64_t first, std::int64_t count)>;
  // Codes a filled batch on worker `worker`.
  using Code = std::function<void(Batch& batch, unsigned worker)>;

  BatchPipeline(unsigned threads, std::size_t depth, std::int64_t blocksPerBatch,
                std::int64_t totalBlocks, Fill fill, Code code)
      : slots_(depth),
        blocksPerBatch_(blocksPerBatch),
        totalBlocks_(totalBlocks),
        fill_(std::move(fill)),
        code_(std::move(code)),
        pool_(threads) {}

  std::int64_t BlocksPerBatch() const { return blocksPerBatch_; }

  // The coded batch that holds block `block`. Blocks must be asked for in
  // order; a batch stays valid until a block of a later batch is asked for.
  Batch& BatchOf(std::int64_t block) {
    const std::int64_t wanted = block / blocksPerBatch_;
    const std::int64_t lastAhead = wanted + static_cast<std::int64_t>(slots_.size()) - 1;
    while (!fillStopped_ && nextToFill_ <= lastAhead && nextToFill_ * blocksPerBatch_ < totalBlocks_)
      FillAndSubmit(nextToFill_++);
    assert(wanted < nextToFill_);
    Slot& slot = slots_[static_cast<std::size_t>(wanted) % slots_.size()];
    pool_.WaitFor(slot.ticket);
    return slot.batch;
  }

 private:
  struct Slot {
    Batch batch;
    std::uint64_t ticket = 0;
  };

  void FillAndSubmit(std::int64_t n) {
    Slot& slot = slots_[static_cast<std::size_t>(n) % slots_.size()];
    const std::int64_t first = n * blocksPerBatch_;
    const std::int64_t count = std::min(blocksPerBatch_, totalBlocks_ - first);
    fillStopped_ = !fill_(slot.batch, first, count);
    Batch* batch = &slot.batch;
    slot.ticket = pool_.Submit([this, batch](unsigned worker) { code_(*batch, worker); });
  }

  std::vector<Slot> slots_;
  const std::int64_t blocksPerBatch_;
  const std::int64_t totalBlocks_;
  Fill fill_;
  Code code_;
  std::int64_t nextToFill_ = 0;
  bool fillStopped_ = false;
  // Last: its workers are stopped before the batches they work on go.
  WorkerPool pool_;
};

}  // namespace tarvik
