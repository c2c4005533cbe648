#include "platform/path_names.h"

#include <sys/stat.h>

namespace tarvik {

std::size_t ExtensionStart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  return (dot == std::string::npos || dot < nameStart) ? path.size() : dot;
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

}  // namespace tarvik
