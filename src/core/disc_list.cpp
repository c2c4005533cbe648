#include "core/disc_list.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/file.h"

namespace tarvik {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return text;
}

std::string StemOf(const std::string& name) {
  const std::string file = std::filesystem::path(name).filename().string();
  const std::size_t dot = file.rfind('.');
  return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

bool IsHex(const std::string& text, std::size_t digits) {
  return text.size() == digits &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Expat's callbacks gather <game>s and their <rom>s.
struct Parse {
  XML_Parser parser = nullptr;
  std::vector<DiscEntry> entries;
  std::string game;
  std::string problem;
  // The <header>'s name and addresses, which name the list.
  std::string field;  // the header element whose text is being read
  std::string listName, listSite;
  bool inHeader = false;
  int headerDepth = 0;  // elements open inside <header>
  // Every element the header holds, with its text, as the list gives them.
  std::vector<std::pair<std::string, std::string>> header;

  // The list as its header names it (its homepage or other text never
  // joins two lists into one).
  std::string ListName() const {
    const std::size_t first = listName.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return listName.substr(first, listName.find_last_not_of(" \t\r\n") - first + 1);
  }

  static void Text(void* data, const XML_Char* text, int length) {
    auto& p = *static_cast<Parse*>(data);
    if (p.inHeader && p.headerDepth == 1 && !p.header.empty()) p.header.back().second.append(text, static_cast<std::size_t>(length));
    if (p.field == "name") p.listName.append(text, static_cast<std::size_t>(length));
    else if (!p.field.empty()) p.listSite.append(text, static_cast<std::size_t>(length));
  }

  static const char* Attribute(const XML_Char** attributes, const char* name) {
    for (int k = 0; attributes[k]; k += 2)
      if (std::strcmp(attributes[k], name) == 0) return attributes[k + 1];
    return nullptr;
  }

  // The first entity in the start tag just read that XML does not define
  // itself (&amp; and its kin, character references), or empty. Expat drops
  // such an entity from an attribute without a word when the list names a
  // DTD it does not load.
  std::string UndeclaredEntityInTag() const {
    int offset = 0, size = 0;
    const char* buffer = XML_GetInputContext(parser, &offset, &size);
    const int count = XML_GetCurrentByteCount(parser);
    if (!buffer || offset < 0 || count <= 0 || offset + count > size) return {};
    const std::string_view tag(buffer + offset, static_cast<std::size_t>(count));
    for (std::size_t at = tag.find('&'); at != std::string_view::npos; at = tag.find('&', at + 1)) {
      const std::size_t end = tag.find(';', at);
      const std::string_view name = tag.substr(at + 1, end == std::string_view::npos ? 0 : end - at - 1);
      if (name.empty() || name[0] == '#' || name == "amp" || name == "lt" || name == "gt" || name == "quot" ||
          name == "apos")
        continue;
      return std::string(name);
    }
    return {};
  }

  static void Start(void* data, const XML_Char* element, const XML_Char** attributes) {
    auto& p = *static_cast<Parse*>(data);
    if (const std::string entity = p.UndeclaredEntityInTag(); !entity.empty()) {
      p.problem = "the entity &" + entity + "; is not declared";
      XML_StopParser(p.parser, XML_FALSE);
      return;
    }
    if (p.inHeader && ++p.headerDepth == 1) p.header.emplace_back(element, "");
    if (std::strcmp(element, "header") == 0) p.inHeader = true;
    if (p.inHeader && (std::strcmp(element, "name") == 0 || std::strcmp(element, "url") == 0 ||
                       std::strcmp(element, "homepage") == 0))
      p.field = element;
    if (std::strcmp(element, "game") == 0 || std::strcmp(element, "machine") == 0) {
      const char* name = Attribute(attributes, "name");
      p.game = name ? name : "";
      return;
    }
    if (std::strcmp(element, "rom") != 0) return;
    DiscEntry entry;
    entry.game = p.game;
    if (const char* name = Attribute(attributes, "name")) entry.rom = name;
    const char* size = Attribute(attributes, "size");
    if (!size || !*size || std::strspn(size, "0123456789") != std::strlen(size) || std::strlen(size) > 19) return;
    entry.bytes = std::stoull(size);
    if (const char* crc = Attribute(attributes, "crc"); crc && IsHex(crc, 8))
      entry.crc32 = static_cast<std::uint32_t>(std::stoul(crc, nullptr, 16));
    if (const char* md5 = Attribute(attributes, "md5"); md5 && IsHex(md5, 32)) entry.md5 = Lower(md5);
    if (const char* sha1 = Attribute(attributes, "sha1"); sha1 && IsHex(sha1, 40)) entry.sha1 = Lower(sha1);
    p.entries.push_back(std::move(entry));
  }

  static void End(void* data, const XML_Char* element) {
    auto& p = *static_cast<Parse*>(data);
    if (std::strcmp(element, "game") == 0 || std::strcmp(element, "machine") == 0) p.game.clear();
    if (std::strcmp(element, "header") == 0) p.inHeader = false;
    else if (p.inHeader) --p.headerDepth;
    p.field.clear();
  }

  // An entity no one declared (a DTD that is never loaded might): what it
  // stands for is not known, so the name it is in cannot be read.
  static void Skipped(void* data, const XML_Char* name, int parameter) {
    auto& p = *static_cast<Parse*>(data);
    if (parameter) return;
    p.problem = std::string("the entity &") + name + "; is not declared";
    XML_StopParser(p.parser, XML_FALSE);
  }

  // A declared entity could expand into anything: the list is refused.
  static void Entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                     const XML_Char*, const XML_Char*) {
    auto& p = *static_cast<Parse*>(data);
    p.problem = "it declares XML entities, which are not expanded";
    XML_StopParser(p.parser, XML_FALSE);
  }
};

// A DAT read as its bytes come, a stretch at a time: the list is never held
// whole, only the entries it gives.
class DatReader {
 public:
  DatReader() {
    p_.parser = XML_ParserCreate(nullptr);
    if (!p_.parser) throw std::bad_alloc();
    XML_SetUserData(p_.parser, &p_);
    XML_SetElementHandler(p_.parser, Parse::Start, Parse::End);
    XML_SetCharacterDataHandler(p_.parser, Parse::Text);
    XML_SetEntityDeclHandler(p_.parser, Parse::Entity);
    XML_SetSkippedEntityHandler(p_.parser, Parse::Skipped);
    XML_SetUnknownEncodingHandler(p_.parser, SingleByteEncoding, nullptr);
    // No external DTD or entity is ever loaded: no handler for them is set.
    XML_SetParamEntityParsing(p_.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  }
  ~DatReader() { XML_ParserFree(p_.parser); }
  DatReader(const DatReader&) = delete;
  DatReader& operator=(const DatReader&) = delete;

  // The next `size` bytes (`last`: the list ends with them). False, with
  // Problem() set, once the list is refused.
  bool Feed(const char* bytes, std::size_t size, bool last) {
    if (!started_) {
      // The older text lists of disc-list tools ("clrmamepro (") are no XML.
      // (UTF-16, with or without its mark, is left to the XML reader.)
      const auto byte = [&](std::size_t k) { return k < size ? static_cast<unsigned char>(bytes[k]) : 0x20; };
      if (byte(0) == 0xFF || byte(0) == 0xFE || byte(0) == 0 || byte(1) == 0) {
        started_ = true;
        return Feed(bytes, size, last);
      }
      std::size_t at = 0;
      if (size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) at = 3;
      while (at < size && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
      if (at == size && !last) return true;  // only blanks so far
      started_ = true;
      if (at < size && bytes[at] != '<') {
        problem_ = "not a Logiqx XML list (an XML .dat file, as the preservation projects publish)";
        return false;
      }
    }
    if (XML_Parse(p_.parser, bytes, static_cast<int>(size), last ? XML_TRUE : XML_FALSE) == XML_STATUS_OK) return true;
    const unsigned long line = XML_GetCurrentLineNumber(p_.parser);
    const std::string what = p_.problem.empty() ? XML_ErrorString(XML_GetErrorCode(p_.parser)) : p_.problem;
    problem_ = "line " + std::to_string(line) + ": " + what;
    return false;
  }
  const std::string& Problem() const { return problem_; }

  // The entries read, each named with the list's name, and the list's
  // header (the first list's, where there are several).
  void MoveEntriesTo(std::vector<DiscEntry>& entries, DiscListHeader& header, const std::string& fileName) {
    // A list whose header names none is named by its file.
    std::string list = p_.ListName();
    if (list.empty()) list = std::filesystem::path(fileName).stem().string();
    if (header.name.empty()) {
      header.name = list;
      header.fields = std::move(p_.header);
    }
    for (DiscEntry& entry : p_.entries) entry.list = list;
    entries.insert(entries.end(), std::make_move_iterator(p_.entries.begin()), std::make_move_iterator(p_.entries.end()));
    p_.entries.clear();
  }

 private:
  // Lists saved by Windows tools name windows-1252 (ISO-8859-1, which expat
  // knows, is the same but for 0x80 to 0x9F).
  static int SingleByteEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    const std::string lower = Lower(name);
    if (lower != "windows-1252" && lower != "cp1252" && lower != "x-cp1252") return XML_STATUS_ERROR;
    static constexpr int kHigh[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    for (int byte = 0; byte < 256; ++byte) info->map[byte] = byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte;
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
  }

  Parse p_;
  bool started_ = false;
  std::string problem_;
};

// The most bytes of lists one file gives, a .zip's entries all together:
// the largest lists published are tens of MiB.
constexpr std::uint64_t kMostListBytes = std::uint64_t{256} << 20;
// Lists are read in stretches of this many bytes, a stop looked at between them.
constexpr std::size_t kStretch = 1 << 20;

DiscListLoad LoadZip(const std::string& path, std::uint64_t archiveBytes, const std::function<bool()>& stopped) {
  DiscListLoad load;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) {
    load.problem = "not a zip archive that can be read";
    return load;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  bool any = false;
  std::uint64_t packed = 0, listBytes = 0;
  std::vector<char> stretch(kStretch);
  for (zip_int64_t k = 0; k < count && load.problem.empty() && !load.interrupted; ++k) {
    zip_stat_t st;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(k), 0, &st) != 0 || !st.name) continue;
    const std::string name = st.name;
    if (name.size() < 4 || Lower(name.substr(name.size() - 4)) != ".dat") continue;
    any = true;
    if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE) || st.size > kMostListBytes - listBytes) {
      load.problem = name + ": the lists in it are larger than " + std::to_string(kMostListBytes >> 20) + " MiB";
      break;
    }
    // Entries of their own bytes each fit the archive side by side; entries
    // that share their bytes would be inflated again and again.
    packed += st.comp_size;
    if (packed > archiveBytes) {
      load.problem = name + ": its entries overlap in the archive";
      break;
    }
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(k), 0);
    if (!file) {
      load.problem = name + ": cannot be read from the archive";
      break;
    }
    DatReader reader;
    std::uint64_t got = 0;
    for (;;) {
      if (stopped && stopped()) {
        load.interrupted = true;
        break;
      }
      const zip_int64_t part = zip_fread(file, stretch.data(), stretch.size());
      if (part < 0 || got + static_cast<std::uint64_t>(part) > st.size) {
        load.problem = name + ": cannot be read from the archive";
        break;
      }
      got += static_cast<std::uint64_t>(part);
      if (!reader.Feed(stretch.data(), static_cast<std::size_t>(part), part == 0)) {
        load.problem = name + ": " + reader.Problem();
        break;
      }
      if (part == 0) break;
    }
    zip_fclose(file);
    listBytes += got;
    if (load.problem.empty() && !load.interrupted) reader.MoveEntriesTo(load.entries, load.header, name);
  }
  zip_discard(archive);
  if (load.problem.empty() && !any && !load.interrupted) load.problem = "no .dat file in it";
  load.ok = load.problem.empty() && !load.interrupted;
  return load;
}

}  // namespace

DiscListLoad LoadDiscList(const std::string& path, const std::function<bool()>& stopped) {
  File file = File::OpenRead(path);
  const std::optional<std::uint64_t> size = file.ImageSize();
  DiscListLoad load;
  if (!size || *size > kMostListBytes) {
    load.problem = size ? "larger than " + std::to_string(kMostListBytes >> 20) + " MiB: not a disc list file"
                        : "not a disc list file";
    return load;
  }
  std::vector<char> stretch(kStretch);
  const std::size_t head = file.ReadAt(0, stretch.data(), 4);
  if (head == 4 && std::memcmp(stretch.data(), "PK\x03\x04", 4) == 0) {
    file.Close();
    return LoadZip(path, *size, stopped);
  }
  DatReader reader;
  for (std::uint64_t at = 0;;) {
    if (stopped && stopped()) {
      load.interrupted = true;
      return load;
    }
    const std::size_t got = file.ReadAt(at, stretch.data(), stretch.size());
    at += got;
    // The size read at opening is where the list ends, whatever is added.
    const bool last = got == 0 || at >= *size;
    if (!reader.Feed(stretch.data(), got, last)) {
      load.problem = reader.Problem();
      return load;
    }
    if (last) break;
  }
  reader.MoveEntriesTo(load.entries, load.header, path);
  load.ok = true;
  return load;
}
DiscFolderLoad LoadDiscFolder(const std::string& folder) {
  DiscFolderLoad load;
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
    const std::string extension = Lower(item.path().extension().string());
    if ((extension == ".dat" || extension == ".zip") && item.is_regular_file(error)) files.push_back(item.path());
  }
  if (error) load.problems.push_back(folder + ": " + error.message());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    try {
      DiscListLoad one = LoadDiscList(file.string());
      if (!one.ok) {
        load.problems.push_back(file.filename().string() + ": " + one.problem);
        continue;
      }
      load.lists.Add(std::move(one.entries), std::move(one.header), file.string());
    } catch (const FileError&) {
      load.problems.push_back(file.filename().string() + ": cannot be read");
    }
  }
  return load;
}

namespace {

// Whether `entry` is of the bytes `image` digests: its size, and its SHA-1
// (or, where the list gives none, its CRC32 and any MD5).
bool HoldsBytes(const DiscEntry& entry, const ImageDigests& image) {
  if (entry.bytes != image.bytes) return false;
  if (!entry.sha1.empty()) return entry.sha1 == HexOf(image.sha1);
  return entry.crc32 && *entry.crc32 == image.crc32 && (entry.md5.empty() || entry.md5 == HexOf(image.md5));
}

}  // namespace

std::vector<const DiscEntry*> MatchTracks(const std::vector<const DiscEntry*>& files,
                                          const std::vector<ImageDigests>& tracks) {
  std::vector<bool> taken(files.size(), false);
  std::vector<const DiscEntry*> fileOf(tracks.size(), nullptr);
  for (std::size_t t = 0; t < tracks.size() && t < files.size(); ++t)
    if (HoldsBytes(*files[t], tracks[t])) fileOf[t] = files[t], taken[t] = true;
  for (std::size_t t = 0; t < tracks.size(); ++t)
    for (std::size_t f = 0; !fileOf[t] && f < files.size(); ++f)
      if (!taken[f] && HoldsBytes(*files[f], tracks[t])) fileOf[t] = files[f], taken[f] = true;
  return fileOf;
}

namespace {

std::string GameKey(const std::string& list, const std::string& game) { return list + '\0' + game; }

// Every field of an entry, as one key.
std::string KeyOf(const DiscEntry& entry) {
  return entry.list + '\0' + entry.game + '\0' + entry.rom + '\0' + std::to_string(entry.bytes) + '\0' +
         (entry.crc32 ? std::to_string(*entry.crc32) : "") + '\0' + entry.md5 + '\0' + entry.sha1;
}

}  // namespace

bool DiscLists::Add(std::vector<DiscEntry> entries, DiscListHeader header, const std::string& file,
                    const std::function<bool()>& stopped) {
  // A list of a name another file already gave: the same list (a .dat and
  // a .zip of it) counts once; another one is named by its file too.
  std::map<std::string, std::string> renamed;  // its lists' names, as kept
  for (const DiscEntry& entry : entries) {
    if (renamed.count(entry.list)) continue;
    const auto from = fileOfList_.find(entry.list);
    renamed[entry.list] = entry.list;
    if (from == fileOfList_.end() || from->second == file) continue;
    bool same = true;
    for (const DiscEntry& other : entries)
      if (other.list == entry.list && !seen_.count(KeyOf(other))) same = false;
    if (!same) renamed[entry.list] = entry.list + " (" + std::filesystem::path(file).filename().string() + ")";
  }
  for (const auto& [name, kept] : renamed) fileOfList_.emplace(kept, file);
  for (DiscEntry& entry : entries) entry.list = renamed[entry.list];
  if (const auto own = renamed.find(header.name); own != renamed.end()) header.name = own->second;
  if (!header.name.empty() && !headers_.count(header.name)) headers_.emplace(header.name, std::move(header));
  std::size_t count = 0;
  for (DiscEntry& entry : entries) {
    if (++count % 65536 == 0 && stopped && stopped()) return false;
    if (!seen_.insert(KeyOf(entry)).second) continue;
    const std::size_t k = entries_.size();
    if (!entry.sha1.empty()) bySha1_.emplace(entry.sha1, k);
    else if (entry.crc32) byCrc_.emplace(*entry.crc32, k);
    byStem_.emplace(StemOf(entry.rom), k);
    byGame_[GameKey(entry.list, entry.game)].push_back(k);
    entries_.push_back(std::move(entry));
  }
  return true;
}

DiscLookup DiscLists::Find(const ImageDigests& image, const std::string& name) const {
  const std::string sha1 = HexOf(image.sha1), md5 = HexOf(image.md5);
  DiscLookup found;
  std::unordered_set<std::string_view> games;
  const auto take = [&](const DiscEntry& entry) {
    // One game named once, however many of its lists hold it.
    if (games.insert(entry.game).second) found.matches.push_back(&entry);
  };
  for (auto [at, end] = bySha1_.equal_range(sha1); at != end; ++at)
    if (entries_[at->second].bytes == image.bytes) take(entries_[at->second]);
  for (auto [at, end] = byCrc_.equal_range(image.crc32); at != end; ++at) {
    const DiscEntry& entry = entries_[at->second];
    if (entry.bytes == image.bytes && (entry.md5.empty() || entry.md5 == md5)) take(entry);
  }
  if (!found.matches.empty()) {
    // In the order the lists give them (the multimaps keep none).
    std::sort(found.matches.begin(), found.matches.end());
    found.verdict = DiscVerdict::Matches;
    found.entry = found.matches.front();
    return found;
  }
  for (auto [at, end] = byStem_.equal_range(StemOf(name)); at != end; ++at)
    if (entries_[at->second].bytes == image.bytes) return {DiscVerdict::Differs, &entries_[at->second], {}};
  return found;
}

namespace {

bool IsSheet(const DiscEntry& entry) {
  const std::string& rom = entry.rom;
  return rom.size() >= 4 && (rom.compare(rom.size() - 4, 4, ".cue") == 0 || rom.compare(rom.size() - 4, 4, ".CUE") == 0);
}

}  // namespace

DiscLookup DiscLists::FindDisc(const std::vector<ImageDigests>& tracks, const std::string& name) const {
  DiscLookup found;
  if (tracks.empty()) return found;
  // The games any track file could belong to, each once, in the order met;
  // then each game's track files compared with the tracks.
  std::vector<const std::vector<std::size_t>*> games;
  std::unordered_set<const std::vector<std::size_t>*> seen;
  const auto consider = [&](const DiscEntry& entry) {
    const auto game = byGame_.find(GameKey(entry.list, entry.game));
    if (game != byGame_.end() && seen.insert(&game->second).second) games.push_back(&game->second);
  };
  for (const ImageDigests& track : tracks) {
    for (auto [at, end] = bySha1_.equal_range(HexOf(track.sha1)); at != end; ++at) consider(entries_[at->second]);
    for (auto [at, end] = byCrc_.equal_range(track.crc32); at != end; ++at) consider(entries_[at->second]);
  }
  for (auto [at, end] = byStem_.equal_range(StemOf(name)); at != end; ++at) consider(entries_[at->second]);
  const DiscEntry* bestDiffer = nullptr;
  std::size_t bestSame = 0;
  int bestTrack = 0;
  bool byName = false;
  const std::string stem = StemOf(name);
  std::unordered_set<std::string_view> matched;  // games, by name
  for (const std::vector<std::size_t>* game : games) {
    std::vector<const DiscEntry*> files;
    bool thisByName = false;
    for (const std::size_t k : *game) {
      const DiscEntry& entry = entries_[k];
      thisByName = thisByName || StemOf(entry.rom) == stem;
      if (!IsSheet(entry)) files.push_back(&entry);
    }
    if (files.size() != tracks.size()) continue;
    const std::vector<const DiscEntry*> fileOf = MatchTracks(files, tracks);
    std::size_t same = 0;
    int firstOther = 0;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      if (fileOf[t]) ++same;
      else if (firstOther == 0) firstOther = static_cast<int>(t) + 1;
    }
    if (same == tracks.size()) {
      const DiscEntry* first = fileOf[0];
      if (matched.insert(first->game).second) found.matches.push_back(first);
      continue;
    }
    // The game most of whose tracks are the image's, or that bears its name.
    if (same == 0 && !thisByName) continue;
    if (!bestDiffer || same > bestSame || (same == bestSame && thisByName && !byName)) {
      bestSame = same;
      bestDiffer = files[static_cast<std::size_t>(firstOther - 1)];
      bestTrack = firstOther;
      byName = thisByName;
    }
  }
  if (!found.matches.empty()) {
    std::sort(found.matches.begin(), found.matches.end());
    found.verdict = DiscVerdict::Matches;
    found.entry = found.matches.front();
    return found;
  }
  if (bestDiffer) {
    found.verdict = DiscVerdict::Differs;
    found.entry = bestDiffer;
    found.differingTrack = bestTrack;
  }
  return found;
}

}  // namespace tarvik
