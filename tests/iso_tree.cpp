/*
 * Builds small ISO 9660 images in memory, together with the files a PSP or PS2 disc is recognised
 * by. Sectors are numbered before anything is written, so the volume descriptor, folder records
 * and file contents agree on where things lie. Folders come first, then file contents in the order
 * of the entries, then filler. The game-file helpers return entries to hand to the image builder,
 * and the PSP one embeds a PARAM.SFO assembled here.
 */
#include "iso_tree.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace tarvik::test {
namespace {

constexpr std::size_t kSector = 2048;

// Stores the number twice in eight bytes, little-endian then big-endian, as ISO 9660 wants. 0x800
// becomes 00 08 00 00 00 00 08 00.
void Both32(std::uint8_t* p, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) {
    p[k] = static_cast<std::uint8_t>(v >> (8 * k));
    p[7 - k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
}

// A directory record of `name` (\0 for ".", \1 for "..").
std::vector<std::uint8_t> Record(const std::string& name, std::uint32_t sector, std::uint32_t bytes, bool folder) {
  // Records must have an even length, so a name of even length gets one pad byte: "SYSTEM.CNF;1"
  // gives 33 + 12 + 1 = 46. The length is kept in one byte, which limits a record to 255.
  std::vector<std::uint8_t> r(33 + name.size() + (name.size() % 2 == 0 ? 1 : 0), 0);
  r[0] = static_cast<std::uint8_t>(r.size());
  Both32(&r[2], sector);
  Both32(&r[10], bytes);
  r[18] = 100;  // 2000
  r[19] = 1;
  r[20] = 1;
  r[25] = folder ? 2 : 0;
  r[28] = 1;
  r[31] = 1;
  r[32] = static_cast<std::uint8_t>(name.size());
  std::memcpy(&r[33], name.data(), name.size());
  return r;
}

}  // namespace

Bytes IsoTree(const std::vector<IsoEntry>& entries, std::size_t sectors, const Bytes& filler) {
  // Folders: the root (""), then each named, one sector each.
  std::map<std::string, std::vector<const IsoEntry*>> folders{{"", {}}};
  for (const IsoEntry& entry : entries) {
    const std::size_t slash = entry.path.find('/');
    folders[slash == std::string::npos ? "" : entry.path.substr(0, slash)].push_back(&entry);
  }
  std::map<std::string, std::uint32_t> folderSector;
  std::uint32_t next = 18;
  for (const auto& [name, files] : folders) folderSector[name] = next++;
  // Keyed by the entry's address, which holds because the vector isn't changed meanwhile; two
  // entries with the same path still get their own sectors.
  std::map<const IsoEntry*, std::uint32_t> fileSector;
  for (const IsoEntry& entry : entries) {
    fileSector[&entry] = next;
    // Rounds up to whole sectors, and an empty file still takes one: 3000 bytes need 2, 0 bytes
    // need 1.
    next += static_cast<std::uint32_t>(std::max<std::size_t>(1, (entry.bytes.size() + kSector - 1) / kSector));
  }
  // The requested size is a minimum; the image grows when the files need more.
  sectors = std::max<std::size_t>(sectors, next);
  Bytes image(sectors * kSector, 0);
  // The filler's phase follows the offset in the whole image, so the first filler byte isn't
  // necessarily filler[0].
  if (!filler.empty())
    for (std::size_t at = std::size_t{next} * kSector; at < image.size(); ++at) image[at] = filler[at % filler.size()];
  std::uint8_t* pvd = &image[16 * kSector];
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  std::memcpy(pvd + 40, "GAME", 4);
  Both32(pvd + 80, static_cast<std::uint32_t>(sectors));
  // The sector size, 2048, as a 16-bit number in both byte orders.
  pvd[128] = 0x00, pvd[129] = 0x08, pvd[130] = 0x08, pvd[131] = 0x00;
  const std::vector<std::uint8_t> root = Record(std::string(1, '\0'), 18, kSector, true);
  // A one-byte name makes a record of 33 + 1 = 34 bytes, just the room the descriptor has for the
  // root.
  std::memcpy(pvd + 156, root.data(), 34);
  std::uint8_t* end = &image[17 * kSector];
  end[0] = 255;
  std::memcpy(end + 1, "CD001", 5);
  end[6] = 1;
  for (const auto& [name, files] : folders) {
    std::vector<std::uint8_t> records = Record(std::string(1, '\0'), folderSector[name], kSector, true);
    // Folders are one deep, so the parent is the root throughout, and the root's parent is itself.
    const std::vector<std::uint8_t> up = Record(std::string(1, '\1'), 18, kSector, true);
    records.insert(records.end(), up.begin(), up.end());
    if (name.empty())
      for (const auto& [sub, unused] : folders)
        if (!sub.empty()) {
          const std::vector<std::uint8_t> r = Record(sub, folderSector[sub], kSector, true);
          records.insert(records.end(), r.begin(), r.end());
        }
    for (const IsoEntry* entry : files) {
      // Without a slash, find gives npos, and npos + 1 wraps to 0, so the whole path is taken.
      const std::string leaf = entry->path.substr(entry->path.find('/') + 1) + ";1";
      const std::vector<std::uint8_t> r =
          Record(leaf, fileSector[entry], static_cast<std::uint32_t>(entry->bytes.size()), false);
      records.insert(records.end(), r.begin(), r.end());
    }
    // Cut at one sector so that a long list can't run into the sector after it.
    std::memcpy(&image[folderSector[name] * kSector], records.data(), std::min(records.size(), kSector));
  }
  for (const IsoEntry& entry : entries)
    std::memcpy(&image[fileSector[&entry] * kSector], entry.bytes.data(), entry.bytes.size());
  return image;
}

std::string ParamSfo(const std::vector<std::pair<std::string, std::string>>& strings) {
  std::string keys, values, index;
  const auto le = [](std::string& out, std::uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
  };
  for (const auto& [key, value] : strings) {
    const std::uint32_t length = static_cast<std::uint32_t>(value.size() + 1);
    // Rounds up to a multiple of four: "UG" has length 3 with its NUL and gets room 4, so two NULs
    // follow it.
    const std::uint32_t room = (length + 3) & ~3u;
    le(index, static_cast<std::uint32_t>(keys.size()), 2);
    le(index, 0x0204, 2);
    le(index, length, 4);
    le(index, room, 4);
    le(index, static_cast<std::uint32_t>(values.size()), 4);
    keys += key + '\0';
    values += value;
    values.append(room - value.size(), '\0');
  }
  while (keys.size() % 4) keys.push_back('\0');
  // The explicit length keeps the leading NUL, which would otherwise end the literal at once.
  std::string sfo("\0PSF", 4);
  le(sfo, 0x0101, 4);
  // The header takes 20 bytes and each string 16 in the index. For CATEGORY, DISC_ID and TITLE the
  // keys start at 20 + 48 = 68; their 23 bytes are padded to 24, so the values start at 92.
  const std::uint32_t keyStart = static_cast<std::uint32_t>(20 + index.size());
  le(sfo, keyStart, 4);
  le(sfo, keyStart + static_cast<std::uint32_t>(keys.size()), 4);
  le(sfo, static_cast<std::uint32_t>(strings.size()), 4);
  return sfo + index + keys + values;
}

std::vector<IsoEntry> PspGameFiles(const std::string& id, const std::string& title) {
  std::string disc = id;
  // PARAM.SFO gets the ID without hyphens while UMD_DATA.BIN keeps them: "ABCD-12345" becomes
  // "ABCD12345".
  disc.erase(std::remove(disc.begin(), disc.end(), '-'), disc.end());
  return {{"UMD_DATA.BIN", id + "|0123456789ABCDEF|0001|G"},
          {"PSP_GAME/PARAM.SFO", ParamSfo({{"CATEGORY", "UG"}, {"DISC_ID", disc}, {"TITLE", title}})},
          {"PSP_GAME/ICON0.PNG", std::string(3000, 'p')}};
}

std::vector<IsoEntry> Ps2GameFiles(const std::string& bootFile) {
  // The ";1" matches the suffix the image builder gives file names, so the boot path names the
  // record of the second entry.
  return {{"SYSTEM.CNF", "BOOT2 = cdrom0:\\" + bootFile + ";1\r\nVER = 1.00\r\nVMODE = NTSC\r\n"},
          {bootFile, std::string(5000, 'e')}};
}

}  // namespace tarvik::test
