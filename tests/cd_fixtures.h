// CD images made in the tests: raw sectors as a disc holds them, and the
// two-track test disc (a Mode 1 data track and an audio track whose pregap
// is in its file) with its cue, the same bytes every time.
#pragma once

#include <cstdint>
#include <string>

#include "cd_sectors.h"
#include "test_support.h"

namespace tarvik::test {

// The user data of sector `lba` of the test disc's data track: a line of
// text repeated, zeros from 100 to 139.
Bytes TestDiscUser(std::uint32_t lba);

// Writes the test disc into `folder`: "Test Disc (Track 1).bin" (303 raw
// Mode 1 sectors), "Test Disc (Track 2).bin" (150 frames of pregap silence,
// then 301 frames of two triangle waves), "Test Disc.cue" (CRLF) and
// "test.iso" (the data track's user data).
void WriteTestDisc(const std::string& folder);

// A disc of one MODE2/2352 track of `sectors` Form 1 sectors, as a PS2 CD
// game is dumped: NAME.bin and NAME.cue in `folder`, and NAME.iso of its
// user data.
void WriteMode2Disc(const std::string& folder, const std::string& name, std::uint32_t sectors);

std::string Sha1Hex(const Bytes& bytes);

}  // namespace tarvik::test
