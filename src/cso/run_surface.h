// What a conversion run asks of whoever shows it: the window, the console, or
// a test. Every call happens on the run's own thread.
#pragma once

#include <cstdint>
#include <string>

namespace tarvik {

// The icons a run's message box can carry; the values are the classic
// message-box icon codes.
enum class BoxIcon : int { Information = 64, Warning = 48, Error = 16 };

class RunSurface {
 public:
  virtual ~RunSurface() = default;

  // Appends one line after all earlier ones.
  virtual void AddLogLine(const std::string& line) = 0;
  // Sets the progress bar (range 0 to 100; larger values are shown as they are)
  // and redraws it at once.
  virtual void SetProgressBar(std::int64_t position) = 0;
  // Sets the ratio bar (range 0 to 1000, drawn up to 1100) and redraws it at once.
  virtual void SetRatioBar(std::int64_t position) = 0;
  // Shows a modal box captioned with the application title; returns once the
  // user has closed it.
  virtual void ShowBox(const std::string& text, BoxIcon icon) = 0;
  // Handles every pending event before it returns. This is where a stop
  // request reaches a run.
  virtual void PumpEvents() = 0;
  // Shows "Stop" or "Start" on the Start/Stop button at once.
  virtual void SetStartStopCaption(const std::string& caption) = 0;
};

}  // namespace tarvik
