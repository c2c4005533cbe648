#include "core/source_kind.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/formats/cd_sector.h"
#include "core/formats/cso_format.h"

namespace tarvik {

namespace {


// A track of raw CD sectors: the CD sync pattern first, a data sector's mode
// (1 or 2) in its header, and whole 2352-byte sectors.
bool IsRawCdTrack(std::optional<std::uint64_t> size, const std::uint8_t* head, std::size_t got) {
  if (got < 16 || !cd::StartsWithSync(head) || (head[15] != 1 && head[15] != 2)) return false;
  return size && *size > 0 && *size % cd::kSectorBytes == 0;
}

// A CUE sheet: a short text, read whole in the first look, each of whose
// lines starts with one of the sheet's commands, in any case, with a FILE
// and a TRACK among them (a UTF-8 BOM and indentation allowed).
// A sheet longer than the first look is judged by its whole lines there
// (and told as a sheet, too large, where it is one).
bool IsCueSheet(std::optional<std::uint64_t> size, const std::uint8_t* head, std::size_t got) {
  if (!size || got == 0) return false;
  std::string text(reinterpret_cast<const char*>(head), got);
  if (got < *size) {
    const std::size_t lastLine = text.rfind('\n');
    if (lastLine == std::string::npos) return false;
    text.resize(lastLine + 1);
  }
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  static const char* const kCommands[] = {"FILE",  "TRACK",     "INDEX",      "REM",    "CATALOG", "TITLE", "PERFORMER",
                                          "FLAGS", "SONGWRITER", "CDTEXTFILE", "ISRC", "PREGAP",  "POSTGAP"};
  bool named = false, track = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    const std::size_t stop = line.find_first_of(" \t\r", first);
    const std::string word = line.substr(first, stop == std::string::npos ? std::string::npos : stop - first);
    if (std::none_of(std::begin(kCommands), std::end(kCommands), [&](const char* c) { return word == c; })) return false;
    named = named || word == "FILE";
    track = track || word == "TRACK";
  }
  return named && (track || got < *size);
}

}  // namespace

SourceHead LookAtSource(const File& file) {
  std::vector<std::uint8_t> head(kSourceHeadBytes);
  const std::size_t got = file.ReadAt(0, head.data(), head.size());
  return LookAtSourceBytes(head.data(), got, file.ImageSize());
}

SourceHead LookAtSourceBytes(const std::uint8_t* start, std::size_t got, std::optional<std::uint64_t> size) {
  constexpr std::size_t kDescriptorId = 16 * 2048 + 1;
  std::vector<std::uint8_t> head(kSourceHeadBytes, 0);
  std::copy_n(start, std::min(got, head.size()), head.begin());
  got = std::min(got, head.size());
  const std::uint8_t* id = head.data() + kDescriptorId;
  cso::HeaderBytes header{};
  std::copy_n(head.begin(), header.size(), header.begin());
  SourceHead result;
  const cso::CsoHeader fields = cso::DecodeHeader(header);
  const ContainerFormat* byMagic = got >= 4 ? FormatOfMagic(fields.Magic) : nullptr;
  result.containerMagic = byMagic != nullptr;
  const std::optional<ContainerKind> container = FormatOfHeader(fields);
  result.hasVolumeDescriptor =
      got == head.size() && (std::memcmp(id, "CD001", 5) == 0 || std::memcmp(id, "BEA01", 5) == 0);
  // A container's magic is never the start of a disc image: a damaged
  // header is still a compressed image, refused as one.
  if (result.containerMagic) {
    result.kind = SourceKind::Compressed;
    result.container = container ? *container : byMagic->kind;
  }
  else if (result.hasVolumeDescriptor)
    result.kind = SourceKind::DiscImage;
  else if (IsRawCdTrack(size, head.data(), got))
    result.kind = SourceKind::RawCdTrack;
  else if (IsCueSheet(size, head.data(), got)) {
    result.kind = SourceKind::CueSheet;
    result.container = ContainerKind::Cue;
  }
  return result;
}

Failure RefusalOf(const File& file, ImageOpenResult result) {
  switch (result) {
    case ImageOpenResult::NoSize: return Failure::NoSize;
    case ImageOpenResult::ReadError: return Failure::Unreadable;
    case ImageOpenResult::Ok: return Failure::None;
    case ImageOpenResult::FormatError: break;
  }
  if (!file.ImageSize()) return Failure::NoSize;
  const SourceHead head = LookAtSource(file);
  switch (head.kind) {
    case SourceKind::Compressed:
    case SourceKind::CueSheet: return Failure::NotCso;  // a sheet that cannot be read, in its own words
    case SourceKind::DiscImage: return Failure::SourceIsIso;
    case SourceKind::RawCdTrack: return Failure::RawCdTrack;
    case SourceKind::Unknown: break;
  }
  return Failure::NotAnImage;
}

}  // namespace tarvik
