#include "cli/batch_plan.h"

#include <algorithm>
#include <filesystem>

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

}  // namespace

std::vector<Job> PlanJobs(const Arguments& args) {
  const bool compress = args.command == Command::Compress;
  const ContainerKind batchFormat = args.format.value_or(DefaultFormat().kind);
  const std::string extension = compress ? std::string(FormatOf(batchFormat).extension) : ".iso";
  const std::string sourceExtension = compress ? ".iso" : FormatExtensions(" ");
  if (args.toStdout) {
    std::vector<Job> jobs;
    for (const std::string& path : args.paths) jobs.push_back({path, kStandardOutputName, batchFormat});
    return jobs;
  }
  // -o: with one source file, the destination file (as zstd and xz take it),
  // unless it is an existing folder or ends in "/"; otherwise a folder.
  const bool outIsFolder = !args.outDir.empty() && (IsDirectory(args.outDir) || args.outDir.back() == '/');
  if (!args.outDir.empty() && !outIsFolder) {
    if (args.paths.size() == 1 && !IsDirectory(args.paths[0]))
      return {{args.paths[0], args.outDir, FormatFor(args, args.outDir)}};
    if (HasExtension(args.outDir, ".iso " + FormatExtensions(" ")))
      throw UsageError{"-o " + args.outDir +
                       ": with several sources -o names a folder, not an image file; give one source, or a folder"};
  }
  if (args.paths.size() == 2 && args.outDir.empty() && !IsDirectory(args.paths[0]) &&
      (!IsExistingImage(args.paths[1], sourceExtension) || SameFile(args.paths[0], args.paths[1])))
    return {{args.paths[0], args.paths[1], FormatFor(args, args.paths[1])}};

  std::vector<Job> jobs;
  for (const std::string& path : args.paths) {
    if (!IsDirectory(path)) {
      const std::string name = fs::path(path).filename().string();
      const std::string target = args.outDir.empty() ? path : Join(args.outDir, name);
      jobs.push_back({path, WithExtension(target, extension), batchFormat});
      continue;
    }
    for (const auto& [image, relative] : ImagesIn(path, args.recursive, sourceExtension)) {
      const std::string folder = args.outDir.empty() ? fs::path(image).parent_path().string()
                                                     : Join(args.outDir, relative);
      jobs.push_back(
          {image, WithExtension(Join(folder, fs::path(image).filename().string()), extension), batchFormat});
    }
  }
  return jobs;
}

}  // namespace tarvik::cli
