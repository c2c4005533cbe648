// Files converted together (dropped together, or opened with Tarvik): what
// each becomes, and how the batch ended, in the words the window shows.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "core/disc_list.h"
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

// What a source file is, by one look at its first bytes (by its name where
// they tell nothing): what the window checks of the files it is given.
enum class SourceLook {
  Missing,     // no such file
  Unreadable,  // refused by the file system
  Compressed,  // a CSO, ZSO or CHD image
  Image,       // a disc image: its volume descriptor, or a name ending in .iso
  CdTrack,     // a raw CD track (a .bin), which its sheet names
  Archive,     // a zip, 7z or RAR archive, which the command line converts the images of
  Other,       // anything else
};
SourceLook LookAtPath(const std::string& path);

// Whether a source that looks so converts in `mode`: a compression takes
// any image, a decompression a compressed one.
bool FitsMode(SourceLook look, ConversionMode mode);

// "does not exist", "cannot be read", "is no disc image", "is not a
// compressed image": why a file does not fit; empty when it does.
QString WhyNotFor(SourceLook look, ConversionMode mode);

// Fills each file's job from its mode and `level`.
void SetJobs(std::vector<BatchFile>& files, std::int32_t level);

// Why a file failed: the system's words for a refusal, else the run's.
QString FailureReason(const BatchFile& file);

// What the disc lists say of the image that `file` converted (the source of
// a compression, the destination of a decompression): "matches LIST:
// GAME", "differs from GAME in LIST: not the good dump", "not in the disc
// lists". Empty without lists, or for a run that did not complete.
QString DiscListLine(const DiscLists& lists, const BatchFile& file);
// The same, and whether it is a warning: a bad dump, or an image no list
// names.
struct DiscListWords {
  QString line;
  bool warns = false;
};
DiscListWords DiscListSays(const DiscLists& lists, const BatchFile& file);

// "game.iso: converted", "bad.cso: failed: ...", "two.iso: stopped".
QString ResultLine(const BatchFile& file);

// "3 converted, 1 failed, 0 skipped." (", 1 stopped" where a stop ended
// it); when files were converted, a blank line and the bytes read and written
// with the compressed files' share of the images ("2.1 GB in, 1.4 GB out
// (67 %)."); then a blank line and each failed file with its reason, one a
// line.
QString BatchSummary(const std::vector<BatchFile>& files);

// Whether any file of the batch failed.
bool AnyFailed(const std::vector<BatchFile>& files);

// A path's bytes as text, and its file name alone.
QString FromPath(const std::string& bytes);
QString FileNameOf(const std::string& path);

}  // namespace tarvik
