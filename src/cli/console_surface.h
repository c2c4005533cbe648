// The run's report surface on a terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "cso/run_surface.h"

namespace tarvik::cli {

// Log lines go to stderr as they come. A box's text goes to stdout for the
// information icon and to stderr otherwise, its "\r\n" as line breaks. When
// `drawProgress` is set (stderr is a terminal), progress reports keep one
// updating line on stderr. The pump turns a pending Ctrl-C into a stop
// request.
class ConsoleSurface final : public RunSurface {
 public:
  // `imageBytes` is the size of the uncompressed image, for the speed figure.
  ConsoleSurface(bool drawProgress, std::uint64_t imageBytes);

  void AddLogLine(const std::string& line) override;
  void SetProgressBar(std::int64_t position) override;
  void SetRatioBar(std::int64_t position) override;
  void ShowBox(const std::string& text, BoxIcon icon) override;
  void PumpEvents() override;
  void SetStartStopCaption(const std::string& caption) override;

  // Installs the Ctrl-C handler that the pump looks at. A second Ctrl-C ends
  // the program at once.
  static void CatchInterrupt();

 private:
  void ClearProgressLine();

  bool drawProgress_;
  bool progressShown_ = false;
  std::uint64_t imageBytes_;
  std::uint32_t startTick_;
};

}  // namespace tarvik::cli
