// What tarvik-cli's commands share: their exit statuses, their failure
// lines, and the sizes they tell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli_args.h"

namespace tarvik::cli {

constexpr int kExitCompleted = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;  // 128 + the signal: SIGINT; SIGHUP 129, SIGTERM 143

// The status of a command that a signal ended: 128 + the signal.
int InterruptedStatus();

// One line for one failure: "tarvik-cli: PATH: what happened".
void FailureLine(const std::string& path, const std::string& words);

bool StderrIsTerminal();

// Size of the image, for the speed and the result line: the size a
// compressed source's header gives, or the source's own size; for a CD, the
// bytes of its one data track's user data, or with `keepsCd` (a CD written
// as a CD) of its track files. 0 when it cannot be read; the run itself
// reports why.
std::uint64_t ImageBytes(const std::string& path, bool keepsCd = false);


// Each game of several discs among `images` gets NAME.m3u beside them,
// naming every disc of it there. One already saying that is left as it is;
// one saying something else is the user's, replaced only with -f. False
// when one cannot be written (said on standard error).
bool WritePlaylists(const Arguments& args, const std::vector<std::string>& images);

// compress, decompress, or neither (each file as its content asks): plans
// the batch, converts each file, sums it up.
int Convert(const Arguments& args);
// info: what each file says of itself.
int Info(const Arguments& args);
// verify: restores every block of each file without writing, with its
// checksums and disc lists on request.
int Verify(const Arguments& args);

}  // namespace tarvik::cli
