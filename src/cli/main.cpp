// tarvik-cli: the conversion runs on the command line, for one file or a
// whole library.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/commands.h"
#include "platform/std_descriptors.h"

using namespace tarvik::cli;

int main(int argc, char** argv) {
  tarvik::EnsureStandardDescriptors();
  // A reader that closes the pipe ends the program quietly, status 141, as
  // it ends other filters, even where the parent left SIGPIPE ignored.
  std::signal(SIGPIPE, SIG_DFL);
  Arguments args;
  try {
    args = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::fprintf(stderr, "tarvik-cli: %s (see tarvik-cli --help)\n", error.message.c_str());
    return kExitUsage;
  }
  switch (args.command) {
    case Command::Help:
      std::fputs(kUsageText, stdout);
      return kExitCompleted;
    case Command::Version:
      std::printf("tarvik-cli %s\n", TARVIK_VERSION);
      return kExitCompleted;
    case Command::Info:
      return Info(args);
    case Command::Verify:
      return Verify(args);
    default:
      return Convert(args);
  }
}
