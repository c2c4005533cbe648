// The running state shared by both runs.
#pragma once

#include "cso/run_surface.h"
#include "cso/stop_request.h"

namespace tarvik {

// Enters the running state when constructed (caption "Stop", stop flag
// cleared, both bars at 0) and shows "Start" again when destroyed, on every
// way out of the run. Declared first in a run, it outlives the run's files,
// buffers and streams, so the caption changes only after they are released.
class RunningState {
 public:
  explicit RunningState(RunSurface& surface) : surface_(surface) {
    surface_.SetStartStopCaption("Stop");
    StopRequested = false;
  }
  RunningState(const RunningState&) = delete;
  RunningState& operator=(const RunningState&) = delete;
  ~RunningState() { surface_.SetStartStopCaption("Start"); }

 private:
  RunSurface& surface_;
};

}  // namespace tarvik
