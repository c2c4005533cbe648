/*
 * Keeps results of earlier image checks in a text file, under a key that changes when the image's
 * files do. A caller builds the key with FilesIdentityOf, looks it up with Find and records a new
 * result with Put; both work on the map in memory, which Load fills from the file and Save writes
 * back. Load and Save share one line layout, so a change to its fields has to be made in both. An
 * empty key stands for files that could not be identified, and it neither finds nor stores
 * anything.
 */
#include "core/check_cache.h"

#include "core/archive_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/formats/cue_image.h"
#include "core/formats/cue_writer.h"
#include "core/formats/image_reader.h"
#include "core/run_text.h"
#include "platform/file.h"

namespace tarvik {
namespace {

// Load compares this whole line and ignores the file if it differs, so it must change whenever the
// layout or meaning of the fields does.
constexpr const char* kFirstLine = "tarvik checked images 2";

// Empty when stat fails or the path is not a regular file. stat follows symbolic links, so a link
// is identified by its target.
std::string IdentityPart(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // The change time too: no user can set it back, so a new file that took
  // an old one's inode, size and modification time is still told apart.
  return Format("%llu:%llu:%llu:%lld.%09ld:%lld.%09ld", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec),
                static_cast<long long>(st.st_ctim.tv_sec), static_cast<long>(st.st_ctim.tv_nsec));
}

// Text kept on one line of the cache: tabs and line ends as spaces.
std::string OneLine(std::string text) {
  // Load splits lines at tabs and wants exactly ten fields, so a tab or line end left in a title
  // would lose the entry.
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text;
}

// ReadDigests takes these four parts back in the same order, split at spaces; %08x pads the CRC to
// the eight digits it insists on.
std::string DigestsField(const ImageDigests& d) {
  return Format("%llu %08x %s %s", static_cast<unsigned long long>(d.bytes), d.crc32, HexOf(d.md5).c_str(),
                HexOf(d.sha1).c_str());
}

// Takes exactly two lower-case digits per byte: "1f" becomes 1 * 16 + 15 = 31. On false, `out` may
// already be partly overwritten.
template <std::size_t N>
bool FromHex(const std::string& hex, std::array<std::uint8_t, N>& out) {
  if (hex.size() != 2 * N) return false;
  for (std::size_t k = 0; k < N; ++k) {
    const auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    const int hi = digit(hex[2 * k]), lo = digit(hex[2 * k + 1]);
    if (hi < 0 || lo < 0) return false;
    out[k] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

bool ReadDigests(std::istringstream& in, ImageDigests& d) {
  std::string crc, md5, sha1;
  if (!(in >> d.bytes >> crc >> md5 >> sha1) || crc.size() != 8) return false;
  d.crc32 = static_cast<std::uint32_t>(std::strtoul(crc.c_str(), nullptr, 16));
  return FromHex(md5, d.md5) && FromHex(sha1, d.sha1);
}

}  // namespace

namespace {

// A member's name as the cache's line may hold it: tabs and line ends as spaces.
std::string OneLineName(std::string name) {
  for (char& c : name)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return name;
}

}  // namespace

std::string FilesIdentityOf(const std::string& path) {
  // An image inside an archive: the archive's identity and the member's name.
  if (const std::optional<ArchiveImage> inside = ArchiveImageOf(path)) {
    const std::string archive = IdentityPart(inside->archive);
    // An unidentified archive has to give an empty key, not "#" and a name, which would pass for a
    // usable one.
    return archive.empty() ? archive : archive + "#" + OneLineName(inside->member.name);
  }
  std::string identity = IdentityPart(path);
  if (identity.empty() || !IsCueSetName(path)) return identity;
  try {
    File sheet = File::OpenRead(path);
    const ImageOpening opening = OpenCueImage(sheet);
    if (!opening.reader) return identity;
    std::vector<std::string> seen;
    for (const Track& track : opening.reader->TheDisc().tracks) {
      // Several tracks may lie in one file, which then counts once: tracks in A, A and B add only
      // A and B to the sheet's identity.
      if (std::find(seen.begin(), seen.end(), track.file) != seen.end()) continue;
      seen.push_back(track.file);
      const std::string part = IdentityPart(track.file);
      // One track file that cannot be identified empties the whole key, as a change to it would
      // otherwise go unnoticed.
      if (part.empty()) return {};
      identity += "+" + part;
    }
  } catch (const FileError&) {
    return {};
  }
  return identity;
}

std::string CheckCache::DefaultPath() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/tarvik/checked";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.cache/tarvik/checked";
}

// One line an image: its files' identity, then tab-separated fields:
// format, flags, blocks, file bytes, the digests, the tracks' digests
// (comma-separated), the game's console, id and title.
void CheckCache::Load() {
  // Cleared before anything can fail, so each early return below leaves an empty cache and not
  // stale entries.
  entries_.clear();
  std::string text;
  try {
    File file = File::OpenRead(path_);
    const std::uint64_t size = file.ImageSize().value_or(0);
    if (size > (std::uint64_t{256} << 20)) return;
    text.resize(static_cast<std::size_t>(size));
    // Trims the text to the bytes really read, should the file have become shorter since its size
    // was taken.
    text.resize(file.ReadAt(0, text.data(), text.size()));
  } catch (const FileError&) {
    return;
  }
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kFirstLine) return;  // another version's: begun again
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      // For the last field `tab` is npos, and the huge count that results makes substr take the
      // rest of the line.
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // Empty fields count too, so an image without tracks or title still has ten. A line that does
    // not fit is skipped alone.
    if (fields.size() != 10) continue;
    CheckedImage image;
    const std::optional<ContainerKind> kind = FormatNamed(fields[1]);
    if (!kind && fields[1] != "cue") continue;
    image.format = kind.value_or(ContainerKind::Cue);
    image.plainImage = fields[2].find('p') != std::string::npos;
    image.sha1Checked = fields[2].find('s') != std::string::npos;
    std::istringstream numbers(fields[3] + " " + fields[4]), digests(fields[5]);
    if (!(numbers >> image.blocks >> image.fileBytes) || !ReadDigests(digests, image.digests)) continue;
    bool ok = true;
    // An empty field means no tracks and skips the loop. One unreadable track rejects the entry,
    // so a partial track list is never kept.
    for (std::size_t start = 0; !fields[6].empty();) {
      const std::size_t comma = fields[6].find(',', start);
      std::istringstream one(fields[6].substr(start, comma - start));
      ImageDigests track;
      if (!ReadDigests(one, track)) ok = false;
      image.tracks.push_back(track);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (!ok) continue;
    image.game.console = fields[7];
    image.game.id = fields[8];
    image.game.title = fields[9];
    entries_[fields[0]] = std::move(image);
  }
}

std::optional<CheckedImage> CheckCache::Find(const std::string& identity) const {
  if (identity.empty()) return std::nullopt;
  const auto found = entries_.find(identity);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void CheckCache::Put(const std::string& identity, const CheckedImage& image) {
  if (!identity.empty()) entries_[identity] = image;
}

bool CheckCache::Save() const {
  std::string text = std::string(kFirstLine) + "\n";
  for (const auto& [identity, image] : entries_) {
    std::string tracks;
    for (const ImageDigests& track : image.tracks) tracks += (tracks.empty() ? "" : ",") + DigestsField(track);
    const std::string id = image.format == ContainerKind::Cue ? "cue" : std::string(FormatOf(image.format).id);
    // The flags field reads "ps-", "p-", "s-" or "-"; Load looks only for the letters, so the dash
    // just keeps the field from being empty.
    text += identity + "\t" + id + "\t" + (image.plainImage ? "p" : "") + (image.sha1Checked ? "s" : "") + "-\t" +
            std::to_string(image.blocks) + "\t" + std::to_string(image.fileBytes) + "\t" + DigestsField(image.digests) +
            "\t" + tracks + "\t" + OneLine(image.game.console) + "\t" + OneLine(image.game.id) + "\t" +
            OneLine(image.game.title) + "\n";
  }
  try {
    std::error_code ignored;
    // The error is dropped because a folder that already exists is enough; whether the file can be
    // written shows in the steps that follow.
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
    File file = File::CreateAside(path_);
    file.Write(text.data(), text.size());
    file.Commit();
  } catch (const FileError&) {
    return false;
  }
  return true;
}

}  // namespace tarvik
