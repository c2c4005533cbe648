// Which files a compress or decompress command converts, and to where.
#pragma once

#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "core/archive_source.h"
#include "core/formats/format_registry.h"

namespace tarvik::cli {

struct Job {
  std::string source;
  std::string destination;
  bool compress = true;  // else decompress; without a command word, by the source's content
  // compress: the container written: --format, else the destination's
  // extension (".zso" ZSO, anything else CSO v1).
  ContainerKind format = ContainerKind::Cso1;
  // The destination was named on the command line (-o FILE, or SOURCE DEST),
  // not made from the source's name.
  bool destinationNamed = false;
  // An image inside an archive: the archive's path and the member (`source`
  // is then "ARCHIVE/inner-name", as the job is named), or why the archive
  // gives no image to convert.
  std::string archive = {};
  ArchiveMember member = {};
  std::string refusal = {};
};

// The conversions a command line asks for, in order:
// - one source file and -o PATH that is no existing folder and does not end
//   in "/": PATH is its destination file; with several sources a PATH named
//   like an image file is refused (UsageError), any other is a folder;
// - one SOURCE and one DEST (two paths, no -o, the first not a folder, the
//   second not an existing image of the kind converted, which is taken as a
//   second source instead of being written over): that pair;
// - otherwise every path: a file converts to its own name with the other
//   extension (the format's, ".cso" or ".zso", for compress; ".iso" for
//   decompress), in -o DIR or beside it; a folder takes its .iso (compress)
//   or .cso and .zso (decompress) files, sorted,
//   with -r those of its subfolders too, keeping their tree under -o DIR.
// Without a command word each path is a source (no SOURCE DEST pair): a file
// whose first bytes are a compressed image's decompresses, any other
// compresses; a folder takes its .iso and compressed images alike.
// A path that does not exist is kept as a job, so that its run tells why.
// A zip, 7z or RAR archive (a path, or a folder's) is a job for each image
// in it, named "ARCHIVE/inner-name", written after the inner image's name
// (or to the one destination named, for an archive of one image); what it
// passes over is said in `passedOver`, one line each, and its other files
// counted in `others`.
// A source of "-" is refused (UsageError): an image needs its size first.
std::vector<Job> PlanJobs(const Arguments& args, std::vector<std::string>* passedOver = nullptr,
                          std::size_t* others = nullptr);

// Whether `job` writes a CD CHD (of 8-frame hunks, 19584 bytes or whole
// multiples of them): a CD source kept a CD, or an image with --cd.
bool WritesCdChd(const Arguments& args, const Job& job);

// A batch never converts its own destinations: the jobs whose source is
// the destination of another job of `jobs` leave it (X.iso and X.chd side
// by side, both converted the other way, would each be written over the
// other for nothing), and so do the jobs whose destination is another
// job's source (X.chd -> X.iso beside X.iso -> X.cso would replace the
// user's X.iso). Returns them, each with the source that would have
// written over it (empty for a job that would write over a source).
std::vector<std::pair<Job, std::string>> TakeOutOwnDestinations(std::vector<Job>& jobs);

}  // namespace tarvik::cli
