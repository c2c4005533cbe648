#include "core/reader_profile.h"

#include <array>

#include "core/run_text.h"

namespace tarvik {
namespace {

// The hunk size for PCSX2, measured by bench/hunk_bench.cpp: the smallest
// file whose hunk (lzma, level 9) restores faster than the PS2's DVD drive
// reads one sector (2048 bytes at 4x, 5.5 MB/s: 0.37 ms), so that even a
// sector read from a hunk not in the emulator's cache keeps the console's
// pace. 16 KiB hunks took 0.19 ms here (0.91 of the 2 KiB file on the
// sample image), 32 KiB 0.38 ms.
constexpr std::uint32_t kPcsx2HunkBytes = 16 * 1024;

constexpr std::array<ReaderProfile, 4> kProfiles = {{
    {"psp", "the PSP's firmware", ContainerKind::Cso1, 2048, true, true, true, false, false},
    {"ppsspp", "PPSSPP", ContainerKind::Chd, 2048, true, false, false, true, true},
    {"pcsx2", "PCSX2", ContainerKind::Chd, kPcsx2HunkBytes, true, true, false, true, true},
    {"opl", "Open PS2 Loader", ContainerKind::Zso, 2048, false, true, false, false, false},
}};

std::string SizeWords(std::uint32_t bytes) {
  return bytes % 1024 == 0 ? Format("%u KiB", bytes / 1024) : Format("%u-byte", bytes);
}

}  // namespace

std::span<const ReaderProfile> ReaderProfiles() { return kProfiles; }

const ReaderProfile* ProfileNamed(std::string_view name) {
  for (const ReaderProfile& profile : kProfiles)
    if (profile.name == name) return &profile;
  return nullptr;
}

std::string WhyReaderCannotPlay(const ReaderProfile& profile, ContainerKind format, std::uint32_t blockBytes) {
  const bool reads = format == ContainerKind::Cso1   ? profile.readsCso
                     : format == ContainerKind::Zso  ? profile.readsZso
                     : format == ContainerKind::Cso2 ? profile.readsCso2
                                                     : profile.readsChd;
  if (!reads) return std::string(profile.reader) + " reads no " + std::string(FormatOf(format).label);
  if (blockBytes > 2048 && !profile.readsLargerBlocks)
    return std::string(profile.reader) + " reads blocks of 2048 bytes only";
  return {};
}

std::string BlocksWords(ContainerKind format, std::uint32_t blockBytes) {
  return std::string(FormatOf(format).label) + ", " + SizeWords(blockBytes) +
         (format == ContainerKind::Chd ? " hunks" : " blocks");
}

std::string WritingWords(const ReaderProfile& profile, ContainerKind format, std::uint32_t blockBytes) {
  return BlocksWords(format, blockBytes) + ", for " + std::string(profile.reader);
}

std::string WhyReaderPlaysNoSuchGame(const ReaderProfile& profile, std::string_view console) {
  if (console.empty()) return {};
  // The PSP's readers play PSP discs; the PS2's play PS2 (and PS1) discs.
  const bool forPsp = profile.name == "psp" || profile.name == "ppsspp";
  const bool plays = forPsp ? console == "PSP" : console != "PSP";
  if (plays) return {};
  return std::string(profile.reader) + " plays no " + std::string(console) + " game";
}

}  // namespace tarvik
