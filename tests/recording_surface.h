// A report surface that records what a run says, for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cso/run_surface.h"

namespace tarvik::test {

struct Report {
  enum class Kind { Log, Progress, Ratio, Box, Pump, Caption } kind;
  std::string text;          // log line, box text or caption
  std::int64_t value = 0;    // bar position
  BoxIcon icon = BoxIcon::Information;
};

class RecordingSurface : public RunSurface {
 public:
  void AddLogLine(const std::string& line) override { Add({Report::Kind::Log, line}); }
  void SetProgressBar(std::int64_t v) override { Add({Report::Kind::Progress, {}, v}); }
  void SetRatioBar(std::int64_t v) override { Add({Report::Kind::Ratio, {}, v}); }
  void ShowBox(const std::string& text, BoxIcon icon) override {
    Add({Report::Kind::Box, text, 0, icon});
  }
  void PumpEvents() override;
  void SetStartStopCaption(const std::string& c) override { Add({Report::Kind::Caption, c}); }

  // Sets the stop flag during the pump before block `block` (0-based).
  int stopAtPump = -1;
  // Called during the pump before each block, with the block number.
  std::function<void(int)> onPump;

  std::vector<Report> reports;
  int pumps = 0;

  std::vector<std::string> Logs() const;
  std::vector<Report> Boxes() const;
  std::vector<std::int64_t> Values(Report::Kind kind) const;
  std::string LastCaption() const;

 private:
  void Add(Report r) { reports.push_back(std::move(r)); }
};

}  // namespace tarvik::test
