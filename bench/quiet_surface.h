// A run report that shows nothing, for timing the runs alone.
#pragma once

#include "core/run_report.h"

namespace tarvik::bench {

class QuietSurface final : public RunReport {
 public:
  void Log(const std::string&) override {}
  void Progress(std::int64_t) override {}
  void Ratio(std::int64_t) override {}
};

}  // namespace tarvik::bench
