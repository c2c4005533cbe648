// Disc images inside zip, 7z and RAR archives, as people download them: the
// members an archive holds, one of them read in order as a run's source (an
// ISO, never written out), or unpacked once where a format must be read out
// of order. Read through libarchive, which checks each member's own CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/source_stream.h"
#include "platform/file.h"

struct archive;

namespace tarvik {

// The largest disc a member may claim or unpack to: a dual-layer DVD.
inline constexpr std::uint64_t kLargestDiscBytes = 8'547'991'552;
// An archive of more members than this is no archive of discs.
inline constexpr std::size_t kMostArchiveMembers = 4096;

// The extensions of the archives read: zip, 7z and RAR.
inline constexpr const char* kArchiveExtensions = ".zip .7z .rar";
// Whether `name` ends in one of them, in any case.
bool IsArchiveName(const std::string& name);

// Whether the first `got` bytes of a file start as a zip, 7z or RAR archive
// does; IsArchive() looks at the file `path` names.
bool StartsAsArchive(const std::uint8_t* head, std::size_t got);
bool IsArchive(const std::string& path);

// An archive opened through libarchive (zip, 7z, RAR 4 and 5), its members
// read in order with archive_read_next_header() and archive_read_data(),
// each checked against its CRC as it is read.
class ArchiveReading {
 public:
  explicit ArchiveReading(const std::string& path);
  ~ArchiveReading();
  ArchiveReading(const ArchiveReading&) = delete;
  ArchiveReading& operator=(const ArchiveReading&) = delete;
  bool Opened() const { return opened_; }
  struct archive* Get() const { return archive_; }
  // libarchive's words for what went wrong last, or nothing.
  std::string Error() const;

 private:
  struct archive* archive_;
  bool opened_ = false;
};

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
