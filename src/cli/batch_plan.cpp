#include "cli/batch_plan.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "core/formats/image_reader.h"
#include "core/source_kind.h"
#include "platform/file.h"
#include "platform/path_names.h"

namespace tarvik::cli {
namespace fs = std::filesystem;

namespace {

bool IsDirectory(const std::string& path) {
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

// Whether the path's extension is one of `lowerExtensions` (separated by
// spaces), in any case.
bool HasExtension(const fs::path& path, const std::string& lowerExtensions) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension.empty()) return false;
  const std::string words = " " + lowerExtensions + " ";
  return words.find(" " + extension + " ") != std::string::npos;
}

// The container a compression writes: --format, else the destination's
// extension.
ContainerKind FormatFor(const Arguments& args, const std::string& destination) {
  if (args.format) return *args.format;
  return FormatForName(destination).kind;
}

// An existing file with the extension of the images being converted: as a
// second path it is another source, never a destination to write over.
bool IsExistingImage(const std::string& path, const std::string& lowerExtension) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored) && HasExtension(path, lowerExtension);
}

// The same file named twice stays a pair, for the run to refuse in its words.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ignored;
  return fs::equivalent(a, b, ignored);
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The images in `folder`, sorted, each with its folder relative to `folder`.
std::vector<std::pair<std::string, std::string>> ImagesIn(const std::string& folder, bool recursive,
                                                          const std::string& wanted) {
  std::vector<std::pair<std::string, std::string>> found;  // (path, relative folder)
  auto take = [&](const fs::directory_entry& entry) {
    std::error_code ignored;
    if (!entry.is_regular_file(ignored) || !HasExtension(entry.path(), wanted)) return;
    const fs::path relative = entry.path().parent_path().lexically_relative(folder);
    found.emplace_back(entry.path().string(), relative == "." ? "" : relative.string());
  };
  if (recursive) {
    for (const auto& entry : fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied))
      take(entry);
  } else {
    for (const auto& entry : fs::directory_iterator(folder)) take(entry);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Without a command word: whether `path` compresses, by one look at its
// first bytes (a compressed image decompresses); by its name when it cannot
// be read, for the run to say why.
bool CompressesByContent(const std::string& path) {
  try {
    const File file = File::OpenRead(path);
    return LookAtSource(file).kind != SourceKind::Compressed;
  } catch (const FileError&) {
    return FormatNamedBy(path) == nullptr;
  }
}

// The disc a source holds, where it is one Tarvik opens as a disc of
// tracks (a CUE/BIN set, a compressed image); nothing for any other file,
// or one that cannot be read (its run says why).
std::optional<Disc> DiscOf(const std::string& path, bool sheetsOnly) {
  try {
    File file = File::OpenRead(path);
    const SourceKind kind = LookAtSource(file).kind;
    if (kind != SourceKind::CueSheet && (sheetsOnly || kind != SourceKind::Compressed)) return std::nullopt;
    const ImageOpening opening = OpenImage(file);
    if (!opening.reader) return std::nullopt;
    return opening.reader->TheDisc();
  } catch (const FileError&) {
    return std::nullopt;
  }
}

// A CUE/BIN set that cannot become an image of 2048-byte sectors (audio
// tracks, several tracks, Form 2 sectors): compressed, it is kept a CD, in
// a CD CHD, as the window does too.
bool StaysACd(const std::string& path) {
  const std::optional<Disc> disc = DiscOf(path, true);
  return disc && disc->IsCd() && !disc->WhyNotOneDataTrack().empty();
}

// Each archive's job made a job for each image it holds.
std::vector<Job> ExpandArchives(const Arguments& args, std::vector<Job> jobs, std::vector<std::string>* passedOver,
                                std::size_t* others) {
  std::vector<Job> expanded;
  for (Job& job : jobs) {
    std::error_code none;
    if (job.destination == kStandardOutputName || !fs::is_regular_file(job.source, none) || !IsArchive(job.source)) {
      expanded.push_back(std::move(job));
      continue;
    }
    const ArchiveListing listing = ListArchive(job.source);
    if (passedOver)
      for (const std::string& line : listing.passedOver) passedOver->push_back(job.source + "/" + line);
    if (others) *others += listing.others;
    if (!listing.ok || listing.images.empty()) {
      // Found in a folder, an archive of no disc is someone else's file.
      if (std::find(args.paths.begin(), args.paths.end(), job.source) == args.paths.end()) {
        if (others) ++*others;
        continue;
      }
      job.archive = job.source;
      job.refusal = !listing.ok ? listing.problem : "holds no disc image (.iso, .cso, .zso or .chd)";
      expanded.push_back(std::move(job));
      continue;
    }
    // A destination named for the archive's one image is kept; otherwise
    // each image is written after its own name.
    const bool named = listing.images.size() == 1 && job.destinationNamed;
    const std::string folder = fs::path(job.destination).parent_path().string();
    for (const ArchiveMember& member : listing.images) {
      if (member.kind == MemberKind::CueSheet) {
        if (passedOver)
          passedOver->push_back(job.source + "/" + member.name +
                                ": a CUE/BIN set inside an archive is not read yet; unpack the archive first");
        continue;
      }
      Job one;
      one.source = job.source + "/" + member.name;
      one.archive = job.source;
      one.member = member;
      // An ISO compresses; a compressed image converts as the command says,
      // or by content (restored to an ISO) where no command word is given.
      one.compress = member.kind == MemberKind::Iso || args.command == Command::Compress ||
                     (args.command == Command::Auto && named && FormatNamedBy(job.destination));
      one.format = one.compress ? job.format : ContainerKind::Cso1;
      const std::string inner = fs::path(member.name).filename().string();
      const std::string extension = one.compress ? std::string(FormatOf(one.format).extension) : ".iso";
      one.destination = named ? job.destination : Join(folder, WithExtension(inner, extension));
      expanded.push_back(std::move(one));
    }
  }
  return expanded;
}

// The jobs the paths name, an archive one job as any file.
std::vector<Job> PlanPathJobs(const Arguments& args) {
  for (const std::string& path : args.paths)
    if (path == kStandardOutputName &&
        (args.command == Command::Auto || path == args.paths[0] || args.paths.size() > 2 || !args.outDir.empty()))
      throw UsageError{"standard input cannot be a source: an image's size must be known before its first block "
                       "is written; give the image's file"};
  const bool byContent = args.command == Command::Auto;
  const bool compress = args.command == Command::Compress;
  const ContainerKind batchFormat = args.format.value_or(DefaultFormat().kind);
  // A job for `source` written to `target` with its extension changed.
  // By content, a destination named for a compressed format means a
  // compressed source is converted to it, not restored to an ISO under
  // that name.
  auto compressesFor = [&](const std::string& source, const std::string& destination) {
    if (!byContent) return compress;
    if (args.cueSet || (!destination.empty() && HasExtension(destination, ".iso .cue"))) return false;
    if (!destination.empty() && FormatNamedBy(destination)) return true;
    return CompressesByContent(source);
  };
  auto convert = [&](const std::string& source, const std::string& target) -> Job {
    const bool compresses = compressesFor(source, {});
    const ContainerKind format = compresses && !args.format && StaysACd(source) ? ContainerKind::Chd : batchFormat;
    const std::string extension = compresses ? std::string(FormatOf(format).extension)
                                  : args.cueSet ? ".cue"
                                                : ".iso";
    return {source, WithExtension(target, extension), compresses, format};
  };
  // A folder's CUE sheets are discs to convert too (their .bin files are
  // their tracks, not images).
  const std::string archives = kArchiveExtensions;
  const std::string sourceExtension = byContent ? ".iso .cue " + archives + " " + FormatExtensions(" ")
                                      : compress ? ".iso .cue " + archives
                                                 : FormatExtensions(" ") + " .cue " + archives;
  if (args.toStdout) {
    std::vector<Job> jobs;
    for (const std::string& path : args.paths)
      jobs.push_back({path, kStandardOutputName, compressesFor(path, {}), batchFormat});
    return jobs;
  }
  // -o: with one source file, the destination file (as zstd and xz take it),
  // unless it is an existing folder or ends in "/"; otherwise a folder.
  const bool outIsFolder = !args.outDir.empty() && (IsDirectory(args.outDir) || args.outDir.back() == '/');
  if (!args.outDir.empty() && !outIsFolder) {
    if (args.paths.size() == 1 && !IsDirectory(args.paths[0]))
      return {{args.paths[0], args.outDir, compressesFor(args.paths[0], args.outDir), FormatFor(args, args.outDir), true}};
    if (HasExtension(args.outDir, ".iso " + FormatExtensions(" ")))
      throw UsageError{"-o " + args.outDir +
                       ": with several sources -o names a folder, not an image file; give one source, or a folder"};
  }
  // Without a command word, two names of which the second is no file yet
  // but named as an image: SOURCE and DEST, the conversion DEST's name asks
  // for (x.cso x.zso: ZSO straight; x.iso y.chd: CHD). A second name that
  // exists stays a second source.
  if (byContent && args.paths.size() == 2 && args.outDir.empty() && !IsDirectory(args.paths[0])) {
    std::error_code none;
    const std::string& second = args.paths[1];
    if (!fs::exists(fs::symlink_status(second, none)) && HasExtension(second, ".iso .cue " + FormatExtensions(" ")))
      return {{args.paths[0], second, compressesFor(args.paths[0], second), FormatFor(args, second), true}};
  }
  if (!byContent && args.paths.size() == 2 && args.outDir.empty() && !IsDirectory(args.paths[0]) &&
      (!IsExistingImage(args.paths[1], sourceExtension) || SameFile(args.paths[0], args.paths[1])))
    return {{args.paths[0], args.paths[1], compress, FormatFor(args, args.paths[1]), true}};

  std::vector<Job> jobs;
  for (const std::string& path : args.paths) {
    if (!IsDirectory(path)) {
      const std::string name = fs::path(path).filename().string();
      jobs.push_back(convert(path, args.outDir.empty() ? path : Join(args.outDir, name)));
      continue;
    }
    for (const auto& [image, relative] : ImagesIn(path, args.recursive, sourceExtension)) {
      const std::string folder = args.outDir.empty() ? fs::path(image).parent_path().string()
                                                     : Join(args.outDir, relative);
      jobs.push_back(convert(image, Join(folder, fs::path(image).filename().string())));
    }
  }
  return jobs;
}

}  // namespace

std::vector<Job> PlanJobs(const Arguments& args, std::vector<std::string>* passedOver, std::size_t* others) {
  return ExpandArchives(args, PlanPathJobs(args), passedOver, others);
}

bool WritesCdChd(const Arguments& args, const Job& job) {
  if (!job.compress || job.format != ContainerKind::Chd) return false;
  if (args.cdChd) return true;
  const std::optional<Disc> disc = DiscOf(job.source, false);
  return disc && disc->KeptACdInChd();
}

std::vector<std::pair<Job, std::string>> TakeOutOwnDestinations(std::vector<Job>& jobs) {
  std::vector<std::pair<Job, std::string>> taken;
  if (jobs.size() < 2) return taken;
  std::map<std::string, std::string> writers;  // destination -> the source written there
  for (const Job& job : jobs)
    if (job.destination != kStandardOutputName) writers.emplace(Normalized(job.destination), job.source);
  std::set<std::string> sources;
  for (const Job& job : jobs) sources.insert(Normalized(job.source));
  std::vector<Job> kept;
  for (Job& job : jobs) {
    const auto writer = writers.find(Normalized(job.source));
    const auto read = sources.find(Normalized(job.destination));
    if (writer != writers.end() && Normalized(writer->second) != Normalized(job.source))
      taken.emplace_back(std::move(job), writer->second);
    else if (read != sources.end() && *read != Normalized(job.source))
      taken.emplace_back(std::move(job), "");  // it would write over a source of the batch
    else
      kept.push_back(std::move(job));
  }
  jobs = std::move(kept);
  return taken;
}

}  // namespace tarvik::cli
