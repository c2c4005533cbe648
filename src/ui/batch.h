// Files converted together (dropped together, or opened with Tarvik): what
// each becomes, and how the batch ended, in the words the window shows.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "core/run_job.h"
#include "ui/conversion_mode.h"
#include "ui/run_control.h"

namespace tarvik {

// One file of a batch: its job and how it ended.
struct BatchFile {
  RunJob job;
  ConversionMode mode = ConversionMode::IsoToCso;
  bool skipped = false;  // its destination exists and the user chose to skip it
  bool ended = false;    // its run ended (a stop may come before its turn)
  FileResult result;
};

// How a file's direction is chosen: by its name (a drop), or by its content,
// falling back to its name where it cannot be read (a file opened).
enum class PlanBy { Name, Content };

// The files of `paths`, each with its mode and destination; `selected` is
// the mode shown, whose compression format an ISO image takes.
std::vector<BatchFile> PlanBatch(const std::vector<std::string>& paths, ConversionMode selected, PlanBy by);

// Fills each file's job from its mode and `level`.
void SetJobs(std::vector<BatchFile>& files, std::int32_t level);

// Why a file failed: the system's words for a refusal, else the run's.
QString FailureReason(const BatchFile& file);

// "game.iso: converted", "bad.cso: failed: ...", "two.iso: stopped".
QString ResultLine(const BatchFile& file);

// "3 converted, 1 failed, 0 skipped." (", 1 stopped" where a stop ended
// it), then a blank line and each failed file with its reason, one a line.
QString BatchSummary(const std::vector<BatchFile>& files);

// A path's bytes as text, and its file name alone.
QString FromPath(const std::string& bytes);
QString FileNameOf(const std::string& path);

}  // namespace tarvik
