#include "cli/cli_args.h"

namespace tarvik::cli {

const char* const kUsageText =
    "Usage: tarvik-cli compress [--level N | -1 ... -9] [OPTIONS] SOURCE.iso DEST.cso\n"
    "       tarvik-cli decompress [OPTIONS] SOURCE.cso DEST.iso\n"
    "       tarvik-cli --help | --version\n"
    "\n"
    "Converts disc images between ISO and CSO (block-compressed, 2048-byte blocks).\n"
    "  --level N, -N   deflate level from 1 (fast) to 9 (small); default 9\n"
    "  --threads N     worker threads; default: one per core this process may use\n"
    "  -f, --force     replace an existing destination without asking\n"
    "  --keep-partial  keep what was written when a run stops or fails (the\n"
    "                  destination is otherwise put in place only when complete)\n"
    "  --              ends the options; later arguments are paths\n"
    "\n"
    "Ctrl-C stops a run after the current block. Exit status: 0 completed,\n"
    "1 failed, 2 usage error, 130 interrupted.\n";

namespace {

std::int32_t ParseLevel(const std::string& text) {
  if (text.size() == 1 && text[0] >= '1' && text[0] <= '9') return text[0] - '0';
  throw UsageError{"level must be a number from 1 to 9, not '" + text + "'"};
}

unsigned ParseThreads(const std::string& text) {
  unsigned threads = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || threads > 1000) {
      threads = 0;
      break;
    }
    threads = threads * 10 + static_cast<unsigned>(c - '0');
  }
  if (threads < 1 || threads > 1024)
    throw UsageError{"threads must be a number from 1 to 1024, not '" + text + "'"};
  return threads;
}

}  // namespace

Arguments ParseArguments(const std::vector<std::string>& args) {
  Arguments parsed;
  if (args.empty()) throw UsageError{"missing command (compress or decompress)"};
  const std::string& command = args[0];
  if (command == "--help" || command == "-h") return parsed;
  if (command == "--version") {
    parsed.command = Command::Version;
    return parsed;
  }
  if (command == "compress") {
    parsed.command = Command::Compress;
  } else if (command == "decompress") {
    parsed.command = Command::Decompress;
  } else {
    throw UsageError{"unknown command '" + command + "'"};
  }

  std::vector<std::string> paths;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      paths.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      parsed.command = Command::Help;
      return parsed;
    } else if (arg == "-f" || arg == "--force") {
      parsed.force = true;
    } else if (arg == "--keep-partial") {
      parsed.keepPartial = true;
    } else if (arg == "--threads") {
      if (i + 1 >= args.size()) throw UsageError{"--threads needs a number"};
      parsed.threads = ParseThreads(args[++i]);
    } else if (arg.rfind("--threads=", 0) == 0) {
      parsed.threads = ParseThreads(arg.substr(10));
    } else if (parsed.command == Command::Compress && arg == "--level") {
      if (i + 1 >= args.size()) throw UsageError{"--level needs a number from 1 to 9"};
      parsed.level = ParseLevel(args[++i]);
    } else if (parsed.command == Command::Compress && arg.rfind("--level=", 0) == 0) {
      parsed.level = ParseLevel(arg.substr(8));
    } else if (parsed.command == Command::Compress && arg.size() == 2 && arg[1] >= '0' &&
               arg[1] <= '9') {
      parsed.level = ParseLevel(arg.substr(1));
    } else {
      throw UsageError{"unknown option '" + arg + "'"};
    }
  }
  if (paths.size() < 2) throw UsageError{"missing path: give SOURCE and DEST"};
  if (paths.size() > 2) throw UsageError{"too many paths: give SOURCE and DEST only"};
  parsed.source = paths[0];
  parsed.destination = paths[1];
  return parsed;
}

}  // namespace tarvik::cli
