// The command line of tarvik-cli.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::cli {

enum class Command { Compress, Decompress, Help, Version };

struct Arguments {
  Command command = Command::Help;
  std::int32_t level = 9;
  unsigned threads = 0;  // 0: one per core
  bool force = false;        // replace an existing destination without asking
  bool keepPartial = false;  // keep what was written when a run does not complete
  std::string source;
  std::string destination;
};

// Thrown for a command line that cannot be run; the text is one line.
struct UsageError {
  std::string message;
};

Arguments ParseArguments(const std::vector<std::string>& args);

extern const char* const kUsageText;

}  // namespace tarvik::cli
