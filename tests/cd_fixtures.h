// CD images made in the tests: raw sectors as a disc holds them, and the
// two-track test disc (a Mode 1 data track and an audio track whose pregap
// is in its file) with its cue, the same bytes every time.
#pragma once

#include <cstdint>
#include <string>

#include "test_support.h"

namespace tarvik::test {

Bytes Mode1Sector(const std::uint8_t* user, std::uint32_t lba);
// A Mode 2 XA sector: Form 1 (2048 bytes of `user`) unless `subheader`'s
// submode has the Form 2 bit (2324 bytes of `user`).
Bytes Mode2Sector(const std::uint8_t* user, std::uint32_t lba, std::uint32_t subheader);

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
