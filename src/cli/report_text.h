// The texts tarvik-cli prints of its own: result lines and what info shows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/image_check.h"
#include "core/run_outcome.h"
#include "platform/file.h"

namespace tarvik::cli {

// `text` with what a terminal would act on shown as escapes, as `ls -b`
// does: a newline as \n, a tab as \t, other control characters as \ooo,
// and a backslash as \\, so that a name never splits or forges a line.
std::string Escaped(const std::string& text);

// Prints `line`, escaped, and a newline.
void PrintLine(std::FILE* out, const std::string& line);

// A size for people: "12 B", "512 kB", "760 MB", "1.2 GB" (powers of 1000).
std::string HumanBytes(std::uint64_t bytes);

// "game.iso → game.cso  62 %  1.2 GB → 760 MB  14 s": the CSO's size as a
// share of the image's, whichever way the conversion went.
std::string ResultLine(const std::string& source, const std::string& destination, std::uint64_t fromBytes,
                       std::uint64_t toBytes, bool compress, double seconds);

// What became of a run that failed, in a few plain words after the file's
// name ("is an ISO image; to make a CSO, use compress"). `destination` is
// named where the words are about it.
std::string FailureWords(const RunOutcome& outcome, const std::string& destination, bool keepPartial);

// A refusal by the file system in a few plain words, after the path it
// names: "x.iso: cannot open: no such file or directory".
std::string FileErrorWords(const FileError& error);

// Why info or verify could not read a file as a compressed image, after its
// name: "is an ISO image, not a CSO, ZSO or CHD image", a damaged header, ...
std::string RefusalWords(Failure refusal);

// One line of verify's report for damaged blocks [first, last], all of one
// kind: "PATH: block 7: what" or "PATH: blocks 120-5696: cut short, the file
// ends at byte N".
std::string DamageLine(const std::string& path, std::uint64_t first, std::uint64_t last,
                       const BlockProblem& problem, std::uint64_t fileBytes);

// A JSON string of any bytes: UTF-8 as it is, other bytes as the escapes
// \udc80-\udcff (a lone surrogate each, as Python's surrogateescape reads
// them back).
std::string JsonString(const std::string& text);

// What verify proved of a sound file, after its name: "sound, 300 blocks:
// every block decodes; a CSO holds no checksum of the image: ...", "sound,
// 300 blocks, the image's SHA-1 checked", "an ISO image, read whole".
std::string VerifyWords(const VerifyReport& report, bool hashed);
// The image's checksums, one indented line each.
// A CD's lines name each track's, then the tracks' together.
std::string DigestsText(const ImageDigests& digests, const std::vector<ImageDigests>& tracks = {});
// verify --json: one JSON object on one line.
std::string VerifyJson(const std::string& path, const VerifyReport& report);
// The JSON line of a file info or verify refused: {"file": PATH, "error": WORDS}.
std::string ErrorJson(const std::string& path, const std::string& words);

// info: one readable block per file, ending in an empty line.
std::string InfoText(const std::string& path, const CsoInfo& info);
// info --json: one JSON object on one line.
std::string InfoJson(const std::string& path, const CsoInfo& info);
// The same of an image of any format.
std::string InfoText(const std::string& path, const ImageInfo& info);
std::string InfoJson(const std::string& path, const ImageInfo& info);

}  // namespace tarvik::cli
