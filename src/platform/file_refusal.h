// How File's parts word a refusal by the system: one FileError for all.
#pragma once

#include <cstring>
#include <string>

#include "platform/file.h"

namespace tarvik {

// "Cannot WHAT file "PATH": REASON", the system's words for `error` unless
// `reason` is given.
inline FileError Refusal(const char* what, const std::string& path, int error, std::string reason = {}) {
  if (reason.empty()) reason = std::strerror(error);
  return FileError(std::string("Cannot ") + what + " file \"" + path + "\": " + reason, path, what, reason, error);
}

}  // namespace tarvik
