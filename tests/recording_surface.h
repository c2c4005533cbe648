// A run report that records what a run says, for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/run_job.h"
#include "core/compress_run.h"
#include "core/decompress_run.h"

namespace tarvik::test {

// The icon a window shows with a run's closing words: how the run ended.
enum class BoxIcon { Information, Warning, Error };

struct Report {
  enum class Kind { Log, Progress, Ratio, Box, Block } kind;
  std::string text;          // log line or closing words
  std::int64_t value = 0;    // bar position
  BoxIcon icon = BoxIcon::Information;
};

class RecordingSurface : public RunReport {
 public:
  void Log(const std::string& line) override { Add({Report::Kind::Log, line}); }
  void Progress(std::int64_t v) override { Add({Report::Kind::Progress, {}, v}); }
  void Ratio(std::int64_t v) override { Add({Report::Kind::Ratio, {}, v}); }
  void AtBlock(std::int64_t block) override;
  // The closing words of `outcome`, recorded as a box after everything else.
  const RunOutcome& Closed(const RunOutcome& outcome);

  // Requests a stop just before block `block` (0-based).
  int stopAtBlock = -1;
  // Called just before each block, with the block number.
  std::function<void(int)> onBlock;

  std::vector<Report> reports;
  int blocksSeen = 0;

  std::vector<std::string> Logs() const;
  std::vector<Report> Boxes() const;
  std::vector<std::int64_t> Values(Report::Kind kind) const;

 private:
  void Add(Report r) { reports.push_back(std::move(r)); }
};

// The runs, with their closing words recorded on `surface` as a box.
RunOutcome CompressRecorded(RecordingSurface& surface, const std::string& source, const std::string& destination,
                            std::int32_t level, const RunOptions& options = {}, const IndexLimits& limits = {});
RunOutcome DecompressRecorded(RecordingSurface& surface, const std::string& source, const std::string& destination,
                              const RunOptions& options = {});

}  // namespace tarvik::test
