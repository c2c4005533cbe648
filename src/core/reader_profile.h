// The readers a library is made for, and what each plays best: the format
// and block size a profile picks, and what each reader cannot play.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/formats/format_registry.h"

namespace tarvik {

struct ReaderProfile {
  std::string_view name;    // on the command line: "pcsx2"
  std::string_view reader;  // in words: "PCSX2"
  ContainerKind format;     // what it plays best
  std::uint32_t blockBytes; // and in blocks (hunks) of
  // What it reads at all.
  bool readsCso, readsZso, readsCso2, readsChd;
  bool readsLargerBlocks;  // blocks (hunks) above 2048 bytes
};

// Every profile, the default (psp) first.
std::span<const ReaderProfile> ReaderProfiles();
const ReaderProfile* ProfileNamed(std::string_view name);

// Why the profile's reader cannot play `format` in blocks of `blockBytes`
// ("PPSSPP reads no CSO v2"); empty when it can.
std::string WhyReaderCannotPlay(const ReaderProfile& profile, ContainerKind format, std::uint32_t blockBytes);

// Why the profile's reader plays no game of `console` ("PS2", "PSP",
// "PS1", as game IDs tell them): "the PSP's firmware plays no PS2 game";
// empty when it may, or nothing is known.
std::string WhyReaderPlaysNoSuchGame(const ReaderProfile& profile, std::string_view console);

// A format and its blocks in words: "CHD, 16 KiB hunks".
std::string BlocksWords(ContainerKind format, std::uint32_t blockBytes);
// What is written for the profile's reader: "CHD, 16 KiB hunks, for PCSX2".
std::string WritingWords(const ReaderProfile& profile, ContainerKind format, std::uint32_t blockBytes);

}  // namespace tarvik
