// The run's report surface on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/cli_args.h"
#include "core/run_outcome.h"
#include "core/run_report.h"

namespace tarvik::cli {

// `name` in at most `width` characters: shortened in its middle ("…").
std::string MiddleShortened(const std::string& name, std::size_t width);
// The terminal's width in columns (80 when stderr is not a terminal).
std::size_t TerminalColumns();

// The progress line of one file: "game.iso  37 %  120.3 MB/s  0:14 left
// file 3 of 12", drawn on stderr over itself.
class ProgressLine {
 public:
  ProgressLine(bool enabled, std::string name, std::uint64_t imageBytes, int fileNumber, int fileCount);
  // Shows `percent` (0 to 100) of the image done.
  void Show(std::int64_t percent);
  // Takes the line away, so that what is printed next stands in its place.
  void Clear();

 private:
  bool enabled_;
  bool shown_ = false;
  std::string name_;
  std::uint64_t imageBytes_;
  std::string fileOf_;
  std::chrono::steady_clock::time_point start_;
};

// What a run says, as the verbosity wants it. Verbose: log lines to stderr
// as they come, the closing words to stdout for a completed run and to
// stderr otherwise; otherwise neither. On a terminal (and not quiet)
// progress reports keep one progress line, never wider than the terminal.
// Before each block a pending Ctrl-C becomes the run's stop request.
class ConsoleSurface final : public RunReport {
 public:
  ConsoleSurface(Verbosity verbosity, ProgressLine& progress);

  void Log(const std::string& line) override;
  void Progress(std::int64_t percent) override;
  void Ratio(std::int64_t perMille) override;
  void AtBlock(std::int64_t block) override;
  // The run's closing words, once it has ended.
  void ShowClosing(const RunOutcome& outcome);

  // Installs the Ctrl-C handler that AtBlock looks at. A second Ctrl-C ends
  // the program at once.
  // SIGTERM and SIGHUP stop a run the same way.
  static void CatchInterrupt();
  static bool Interrupted();
  // The signal that asked to stop (SIGINT, SIGTERM or SIGHUP), or 0.
  static int InterruptSignal();

 private:
  bool verbose_;
  ProgressLine& progress_;
};

}  // namespace tarvik::cli
