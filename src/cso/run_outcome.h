// How a conversion run ended, as a value: what the window, the console and
// the tests decide their own reports from.
#pragma once

#include <cstdint>
#include <string>

namespace tarvik {

enum class RunEnd {
  Completed,    // every block converted; the closing box said so
  Interrupted,  // a stop request ended it at a block boundary
  Failed,       // the run's own failure text (`message`) ended it
};

struct RunOutcome {
  RunEnd end = RunEnd::Failed;
  // The failure as the run reported it (its log line or box text); empty
  // unless the run failed.
  std::string message;
  std::uint64_t imageBytes = 0;    // the image's size (the CSO header's TotalBytes)
  std::uint64_t blocksDone = 0;    // blocks converted and written
  std::uint64_t bytesWritten = 0;  // size of the destination as written
  std::int32_t seconds = 0;        // the elapsed time the closing box shows

  bool Completed() const { return end == RunEnd::Completed; }
};

// Options of a run that do not change what it writes.
struct RunOptions {
  // Worker threads that code blocks; 0: one per core the process may use.
  unsigned threads = 0;
};

}  // namespace tarvik
