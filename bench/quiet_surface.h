// A report surface that shows nothing, for timing the runs alone.
#pragma once

#include "cso/run_surface.h"

namespace tarvik::bench {

class QuietSurface final : public RunSurface {
 public:
  void AddLogLine(const std::string&) override {}
  void SetProgressBar(std::int64_t) override {}
  void SetRatioBar(std::int64_t) override {}
  void ShowBox(const std::string&, BoxIcon) override {}
  void PumpEvents() override {}
  void SetStartStopCaption(const std::string&) override {}
};

}  // namespace tarvik::bench
