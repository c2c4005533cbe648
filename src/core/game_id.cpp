#include "core/game_id.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/disc.h"
#include "core/formats/cd_sector.h"
#include "core/formats/image_reader.h"
#include "core/run_text.h"
#include "platform/file.h"

namespace tarvik {
namespace {

constexpr std::uint32_t kSector = 2048;
// The most bytes of a folder walked, or of a file read: a game's root
// folder is a few sectors, SYSTEM.CNF and PARAM.SFO under 2 KiB.
constexpr std::uint32_t kMostFolderBytes = 1 << 20;
constexpr std::uint32_t kMostFileBytes = 64 << 10;
constexpr int kMostDescriptors = 32;  // volume descriptors looked at after sector 16

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// A name as the directory holds it, without its version (";1") and the dot
// of a name with no extension, in upper case.
std::string PlainName(std::string name) {
  if (const std::size_t semi = name.find(';'); semi != std::string::npos) name.resize(semi);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return Upper(name);
}

struct Extent {
  std::uint32_t sector = 0;
  std::uint32_t bytes = 0;
  bool folder = false;
};

// A walk through the directory of one disc, each problem put in words once.
class DirectoryWalk {
 public:
  explicit DirectoryWalk(const SectorReader& read) : read_(read) {}

  // The root folder from the primary volume descriptor, or nothing.
  std::optional<Extent> Root() {
    std::uint8_t sector[kSector];
    for (int k = 0; k < kMostDescriptors; ++k) {
      if (!Read(16 + static_cast<std::uint64_t>(k), sector)) {
        if (k == 0 && pastEnd_) problem.clear();  // too small for a file system: nothing to tell
        return std::nullopt;
      }
      if (std::memcmp(sector + 1, "CD001", 5) != 0) {
        // No file system at all (not a game's disc): nothing to tell.
        if (k > 0) problem = "its volume descriptors end without a primary one";
        return std::nullopt;
      }
      if (sector[0] == 255) break;
      if (sector[0] != 1) continue;
      if (Le16(sector + 128) != kSector) {
        problem = Format("its file system's blocks are of %u bytes, not 2048", Le16(sector + 128));
        return std::nullopt;
      }
      std::optional<Extent> root = RecordAt(sector + 156, 34);
      if (!root || !root->folder) {
        problem = "its root folder's record is damaged";
        return std::nullopt;
      }
      return root;
    }
    problem = "it has no primary volume descriptor";
    return std::nullopt;
  }

  // The entry `name` (any case, no version) of `folder`, or nothing (with
  // `problem` set where the folder could not be read).
  std::optional<Extent> Find(const Extent& folder, const std::string& name) {
    if (folder.bytes > kMostFolderBytes) {
      problem = Format("a folder of %u bytes, larger than any game's", folder.bytes);
      return std::nullopt;
    }
    std::uint8_t sector[kSector];
    const std::string wanted = Upper(name);
    for (std::uint32_t done = 0; done < folder.bytes; done += kSector) {
      if (!Read(std::uint64_t{folder.sector} + done / kSector, sector)) return std::nullopt;
      const std::uint32_t inSector = std::min(kSector, folder.bytes - done);
      // Records never cross a sector; a zero length ends the sector's.
      for (std::uint32_t at = 0; at + 33 <= inSector;) {
        const std::uint8_t length = sector[at];
        if (length == 0) break;
        if (length < 34 || at + length > inSector || 33u + sector[at + 32] > length) {
          problem = Format("a record of its folder at sector %u is damaged", folder.sector + done / kSector);
          return std::nullopt;
        }
        const std::string entry(reinterpret_cast<const char*>(sector + at + 33), sector[at + 32]);
        if (PlainName(entry) == wanted) {
          std::optional<Extent> found = RecordAt(sector + at, length);
          if (!found) problem = "the record of " + wanted + " is damaged";
          return found;
        }
        at += length;
      }
    }
    return std::nullopt;
  }

  // The bytes of file `file`, or nothing.
  std::optional<std::string> Contents(const Extent& file, const std::string& name) {
    if (file.folder || file.bytes > kMostFileBytes) {
      problem = Format("its %s is %s", name.c_str(), file.folder ? "a folder" : "larger than any such file");
      return std::nullopt;
    }
    std::string bytes;
    std::uint8_t sector[kSector];
    for (std::uint32_t done = 0; done < file.bytes; done += kSector) {
      if (!Read(std::uint64_t{file.sector} + done / kSector, sector)) return std::nullopt;
      bytes.append(reinterpret_cast<const char*>(sector), std::min(kSector, file.bytes - done));
    }
    return bytes;
  }

  std::string problem;

 private:
  bool Read(std::uint64_t sector, std::uint8_t* out) {
    std::string why;
    if (read_(sector, out, why)) return true;
    pastEnd_ = why.rfind("past the end", 0) == 0;
    problem = Format("sector %llu of its file system cannot be read: %s", static_cast<unsigned long long>(sector),
                     why.c_str());
    return false;
  }

  static std::optional<Extent> RecordAt(const std::uint8_t* record, std::uint32_t room) {
    if (room < 34 || record[0] < 34) return std::nullopt;
    Extent extent;
    extent.sector = Le32(record + 2);
    extent.bytes = Le32(record + 10);
    extent.folder = (record[25] & 0x02) != 0;
    return extent;
  }

  const SectorReader& read_;
  bool pastEnd_ = false;  // the last read failed for being past the disc's end
};

bool IsUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The game ID that starts at `at` of upper-case `text`: four letters, an
// optional '-', '_' or ' ', three digits, an optional '.', two digits
// ("SLUS_201.23", "ULUS10041") as "SLUS-20123", with `end` just past it;
// empty when none starts there. (By hand rather than std::regex: compiling
// one reads the locale's shared caches, and images are read on several
// threads at once.)
std::string IdAt(const std::string& text, std::size_t at, std::size_t& end) {
  std::size_t i = at;
  auto has = [&](std::size_t count, bool (*is)(char)) {
    if (text.size() - i < count) return false;
    for (std::size_t k = 0; k < count; ++k)
      if (!is(text[i + k])) return false;
    return true;
  };
  if (at > text.size() || !has(4, IsUpperLetter)) return {};
  std::string id = text.substr(i, 4) + "-";
  i += 4;
  if (i < text.size() && (text[i] == '-' || text[i] == '_' || text[i] == ' ')) ++i;
  if (!has(3, IsDigit)) return {};
  id += text.substr(i, 3);
  i += 3;
  if (i < text.size() && text[i] == '.') ++i;
  if (!has(2, IsDigit)) return {};
  id += text.substr(i, 2);
  end = i + 2;
  return id;
}

// "SLUS_201.23" or "ULUS10041" as "SLUS-20123"; empty for anything else.
std::string NormalId(const std::string& text) {
  const std::string upper = Upper(text);
  std::size_t end = 0;
  std::string id = IdAt(upper, 0, end);
  return end == upper.size() ? id : std::string();
}

// SYSTEM.CNF's boot line: "BOOT2 = cdrom0:\SLUS_201.23;1" (PS2) or
// "BOOT = cdrom:\SCUS_941.63;1" (PS1). The first line that is one counts.
void FromSystemCnf(const std::string& text, GameIdentity& identity) {
  std::string key, value;
  for (std::size_t line = 0; line <= text.size();) {
    std::size_t next = text.find_first_of("\r\n", line);
    if (next == std::string::npos) next = text.size();
    const std::string upper = Upper(text.substr(line, next - line));
    std::size_t i = upper.find_first_not_of(" \t");
    if (i != std::string::npos && upper.compare(i, 4, "BOOT") == 0) {
      const std::size_t keyEnd = i + 4 + (upper.compare(i + 4, 1, "2") == 0 ? 1 : 0);
      const std::size_t equals = upper.find_first_not_of(" \t", keyEnd);
      if (equals != std::string::npos && upper[equals] == '=') {
        key = upper.substr(i, keyEnd - i);
        const std::size_t start = upper.find_first_not_of(" \t", equals + 1);
        value = start == std::string::npos ? std::string() : text.substr(line + start, next - line - start);
        break;
      }
    }
    line = next + 1;
  }
  if (key.empty()) {
    identity.problem = "its SYSTEM.CNF names no boot file";
    return;
  }
  std::string file = value;
  const std::size_t slash = file.find_last_of("\\/:");
  if (slash != std::string::npos) file = file.substr(slash + 1);
  file = file.substr(0, file.find_first_of("; \t"));
  identity.id = NormalId(file);
  if (identity.id.empty()) {
    identity.problem = "its boot file " + file + " carries no game ID";
    return;
  }
  identity.console = key == "BOOT2" ? "PS2" : "PS1";
}

// PARAM.SFO: a header ("\0PSF", version, where the keys and the values
// start, how many entries), 16-byte entries (key offset, format, length,
// room, value offset), the keys, the values. Strings are UTF-8.
void FromParamSfo(const std::string& sfo, GameIdentity& identity) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(sfo.data());
  const std::size_t size = sfo.size();
  if (size < 20 || std::memcmp(p, "\0PSF", 4) != 0) {
    identity.problem = "its PARAM.SFO is not one";
    return;
  }
  const std::uint32_t keys = Le32(p + 8), values = Le32(p + 12), count = Le32(p + 16);
  if (keys > size || values > size || count > (size - 20) / 16) {
    identity.problem = "its PARAM.SFO is damaged";
    return;
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint8_t* entry = p + 20 + std::size_t{k} * 16;
    const std::size_t keyAt = std::size_t{keys} + Le16(entry);
    const std::uint16_t format = Le16(entry + 2);
    const std::uint32_t length = Le32(entry + 4);
    const std::size_t valueAt = std::size_t{values} + Le32(entry + 12);
    if (keyAt >= size || valueAt > size || length > size - valueAt) {
      identity.problem = "its PARAM.SFO is damaged";
      return;
    }
    const std::string key(reinterpret_cast<const char*>(p + keyAt), strnlen(reinterpret_cast<const char*>(p + keyAt), size - keyAt));
    if (format != 0x0204 && format != 0x0004) continue;  // an integer
    std::string value(reinterpret_cast<const char*>(p + valueAt), length);
    value.resize(strnlen(value.data(), value.size()));
    if (key == "TITLE") identity.title = value;
    if (key == "DISC_ID" && identity.id.empty()) identity.id = NormalId(value);
  }
}

// Sectors of an image read block by block, the last block kept.
class ImageSectors {
 public:
  ImageSectors(ImageReader& image, std::uint32_t unitBytes, std::uint64_t firstUnit, std::uint64_t units, int dataAt)
      : image_(image), unitBytes_(unitBytes), firstUnit_(firstUnit), units_(units), dataAt_(dataAt),
        block_(image.BlockSize()) {}

  bool Read(std::uint64_t sector, std::uint8_t* out, std::string& why) {
    if (sector >= units_) {
      why = "past the end of the disc";
      return false;
    }
    const std::uint64_t at = (firstUnit_ + sector) * unitBytes_;
    const std::uint64_t block = at / image_.BlockSize();
    if (block != held_) {
      held_ = UINT64_MAX;
      const std::optional<std::size_t> bytes = image_.ReadBlock(block, block_.data(), why);
      ++blocksRead;
      if (!bytes) return false;
      heldBytes_ = *bytes;
      held_ = block;
    }
    const std::uint64_t inBlock = at % image_.BlockSize() + static_cast<std::uint64_t>(dataAt_);
    if (inBlock + kSector > heldBytes_) {
      why = "its block is cut short";
      return false;
    }
    std::memcpy(out, block_.data() + inBlock, kSector);
    return true;
  }

  std::uint64_t blocksRead = 0;

 private:
  ImageReader& image_;
  const std::uint32_t unitBytes_;
  const std::uint64_t firstUnit_, units_;
  const int dataAt_;
  std::vector<std::uint8_t> block_;
  std::uint64_t held_ = UINT64_MAX;
  std::size_t heldBytes_ = 0;
};

// Where a track's 2048 bytes of a Form 1 (or Mode 1) sector lie in its
// frames; -1 for a track with none.
int DataOffsetOf(const Track& track) {
  if (track.Facts().userDataAt >= 0) return track.Facts().userDataAt;
  if (track.type == TrackType::Mode2 || track.type == TrackType::Mode2FormMix) return 8;  // after the subheader
  return -1;
}

}  // namespace

GameIdentity ReadGameIdentity(const SectorReader& read) {
  GameIdentity identity;
  DirectoryWalk walk(read);
  const std::optional<Extent> root = walk.Root();
  if (!root) {
    identity.problem = walk.problem;
    return identity;
  }
  if (const std::optional<Extent> cnf = walk.Find(*root, "SYSTEM.CNF")) {
    if (const std::optional<std::string> text = walk.Contents(*cnf, "SYSTEM.CNF")) FromSystemCnf(*text, identity);
    if (identity.problem.empty()) identity.problem = walk.problem;
    return identity;
  }
  if (!walk.problem.empty()) {
    identity.problem = walk.problem;
    return identity;
  }
  if (const std::optional<Extent> umd = walk.Find(*root, "UMD_DATA.BIN")) {
    if (const std::optional<std::string> text = walk.Contents(*umd, "UMD_DATA.BIN"))
      identity.id = NormalId(text->substr(0, text->find('|')));
  }
  if (const std::optional<Extent> game = walk.problem.empty() ? walk.Find(*root, "PSP_GAME") : std::nullopt;
      game && game->folder) {
    if (const std::optional<Extent> sfo = walk.Find(*game, "PARAM.SFO")) {
      if (const std::optional<std::string> bytes = walk.Contents(*sfo, "PARAM.SFO")) FromParamSfo(*bytes, identity);
    }
  }
  if (identity.problem.empty()) identity.problem = walk.problem;
  if (!identity.id.empty()) identity.console = "PSP";
  return identity;
}

GameIdentity GameIdentityOf(const std::string& path) {
  File file = File::OpenRead(path);
  ImageOpening opening = OpenImage(file);
  GameIdentity identity;
  if (opening.result != ImageOpenResult::Ok) {
    // An ISO: its sectors read as they are.
    const std::optional<std::uint64_t> size = file.ImageSize();
    if (opening.format || !size) {
      identity.problem = "the image cannot be opened";
      return identity;
    }
    std::uint64_t reads = 0;
    identity = ReadGameIdentity([&](std::uint64_t sector, std::uint8_t* out, std::string& why) {
      ++reads;
      if ((sector + 1) * kSector > *size || file.ReadAt(sector * kSector, out, kSector) != kSector) {
        why = "past the end of the image";
        return false;
      }
      return true;
    });
    identity.blocksRead = reads;
    return identity;
  }
  ImageReader& image = *opening.reader;
  const Disc disc = image.TheDisc();
  std::unique_ptr<ImageSectors> sectors;
  if (!disc.IsCd()) {
    sectors = std::make_unique<ImageSectors>(image, 2048, 0, image.ImageBytes() / kSector, 0);
  } else {
    const Track& first = disc.tracks.front();
    const int dataAt = DataOffsetOf(first);
    if (dataAt < 0) return identity;  // an audio CD: no file system to read
    sectors = std::make_unique<ImageSectors>(image, cd::kFrameBytes, first.firstUnit, first.frames, dataAt);
  }
  GameIdentity found = ReadGameIdentity(
      [&](std::uint64_t sector, std::uint8_t* out, std::string& why) { return sectors->Read(sector, out, why); });
  found.blocksRead = sectors->blocksRead;
  return found;
}

std::string GameIdInName(const std::string& name) {
  const std::string upper = Upper(name);
  for (std::size_t at = 0; at < upper.size(); ++at) {
    if (at > 0 && (IsUpperLetter(upper[at - 1]) || IsDigit(upper[at - 1]))) continue;
    if (std::string("SUPTN").find(upper[at]) == std::string::npos) continue;
    std::size_t end = 0;
    std::string id = IdAt(upper, at, end);
    if (!id.empty() && (end == upper.size() || !IsDigit(upper[end]))) return id;
  }
  return {};
}

}  // namespace tarvik
