// The texts tarvik-cli prints of its own: result lines and what info shows.
#pragma once

#include <cstdint>
#include <string>

#include "cso/image_check.h"

namespace tarvik::cli {

// A size for people: "12 B", "512 kB", "760 MB", "1.2 GB" (powers of 1000).
std::string HumanBytes(std::uint64_t bytes);

// "game.iso → game.cso  62 %  1.2 GB → 760 MB  14 s": the CSO's size as a
// share of the image's, whichever way the conversion went.
std::string ResultLine(const std::string& source, const std::string& destination, std::uint64_t fromBytes,
                       std::uint64_t toBytes, bool compress, double seconds);

// Why a file cannot be read as a CSO image, in the run's words.
const char* OpenFailureText(CsoOpenResult result);

// info: one readable block per file, ending in an empty line.
std::string InfoText(const std::string& path, const CsoInfo& info);
// info --json: one JSON object on one line.
std::string InfoJson(const std::string& path, const CsoInfo& info);

}  // namespace tarvik::cli
