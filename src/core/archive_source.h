// Disc images inside zip, 7z and RAR archives, as people download them: the
// members an archive holds, one of them read in order as a run's source (an
// ISO, never written out), or unpacked once where a format must be read out
// of order. Read through libarchive, which checks each member's own CRC.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/source_stream.h"
#include "platform/file.h"

namespace tarvik {

// The largest disc a member may claim or unpack to: a dual-layer DVD.
inline constexpr std::uint64_t kLargestDiscBytes = 8'547'991'552;
// An archive of more members than this is no archive of discs.
inline constexpr std::size_t kMostArchiveMembers = 4096;

// Whether `path` starts as a zip, 7z or RAR archive does.
bool IsArchive(const std::string& path);

// What kind of image a member is, by its name's extension.
enum class MemberKind {
  Iso,         // .iso: read as it streams
  Compressed,  // .cso .ciso .zso .chd: unpacked once, then read
  CueSheet,    // .cue, its track files beside it: not read inside an archive yet
  Other,       // anything else: a readme, a .sfv, a track file
};

struct ArchiveMember {
  std::string name;  // as the archive names it, folders included
  std::uint64_t bytes = 0;
  MemberKind kind = MemberKind::Other;
};

// The members of an archive: its images, and what was passed over.
struct ArchiveListing {
  bool ok = false;
  std::string problem;  // why it cannot be read at all
  std::vector<ArchiveMember> images;
  std::size_t others = 0;  // files that are no image
  // Members passed over, each in one line's words: "NAME: is a link",
  // "NAME: its name leaves the archive's folder", "NAME: is an archive
  // inside the archive", "NAME: claims more bytes than any disc holds",
  // "NAME: is protected by a password".
  std::vector<std::string> passedOver;
};

// Reads the archive's headers (no member is unpacked). A refusal by the file
// system raises FileError.
ArchiveListing ListArchive(const std::string& path);

// The image `member` of the archive at `path`, read in order: its bytes are
// exactly what the member claims, the archive's CRC of them is checked
// (libarchive's) before its last bytes are handed out, and any damage
// raises FileError naming it.
std::unique_ptr<SourceStream> OpenArchiveMember(const std::string& path, const ArchiveMember& member);

// A path of the form "ARCHIVE/inner-name" (as a batch or a library check
// names an image in an archive): the archive, the first part of the path
// that is a regular file starting as an archive does, and the member of
// that name; nothing for any other path, or a member the archive does not
// hold as an image.
struct ArchiveImage {
  std::string archive;
  ArchiveMember member;
};
std::optional<ArchiveImage> ArchiveImageOf(const std::string& path);

// Copies the whole of `stream` into `out` (positioned at its start); false
// when `stopped` asks to end first. Damage raises FileError.
bool UnpackInto(SourceStream& stream, File& out, bool (*stopped)());

}  // namespace tarvik
