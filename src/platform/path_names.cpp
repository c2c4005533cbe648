#include "platform/path_names.h"

#include <sys/stat.h>

#include <filesystem>

namespace tarvik {

std::size_t ExtensionStart(const std::string& path) {
  // From the file name's last dot, a leading one too: ".iso" is an ISO's name.
  const std::size_t nameStart = path.size() - std::filesystem::path(path).filename().native().size();
  const std::size_t dot = path.rfind('.');
  return (dot == std::string::npos || dot < nameStart) ? path.size() : dot;
}

std::string Normalized(const std::string& path) {
  std::error_code ignored;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ignored);
  return canonical.empty() ? path : canonical.string();
}

std::string WithExtension(const std::string& path, const std::string& extension) {
  return path.substr(0, ExtensionStart(path)) + extension;
}

bool ReplacesAnotherFile(const std::string& source, const std::string& destination) {
  struct stat existing {};
  struct stat sourceStat {};
  // A regular file, or a block device (a disc or a memory stick as a whole),
  // is something of the user's to lose; /dev/null and pipes are not.
  if (::stat(destination.c_str(), &existing) != 0 || !(S_ISREG(existing.st_mode) || S_ISBLK(existing.st_mode)))
    return false;
  return !(::stat(source.c_str(), &sourceStat) == 0 && sourceStat.st_dev == existing.st_dev &&
           sourceStat.st_ino == existing.st_ino);
}

std::string SafeFileName(const std::string& text) {
  std::string name;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) {
      name += '_';
    } else if (c == '.' && k + 1 < text.size() && text[k + 1] == '.') {
      name += '_';
      while (k + 1 < text.size() && text[k + 1] == '.') ++k;
    } else {
      name += static_cast<char>(c);
    }
  }
  constexpr std::size_t kMost = 200;
  if (name.size() > kMost) {
    std::size_t end = kMost;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
  }
  if (name.find_first_not_of('.') == std::string::npos) name = "_";
  return name;
}

}  // namespace tarvik
