#include "core/disc_list.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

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

  // The list as people know it: "Redump" for the project's lists.
  std::string ListName() const {
    std::string all = listName + " " + listSite;
    std::transform(all.begin(), all.end(), all.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return all.find("redump") != std::string::npos ? "Redump" : listName;
  }

  static void Text(void* data, const XML_Char* text, int length) {
    auto& p = *static_cast<Parse*>(data);
    if (p.field == "name") p.listName.append(text, static_cast<std::size_t>(length));
    else if (!p.field.empty()) p.listSite.append(text, static_cast<std::size_t>(length));
  }

  static const char* Attribute(const XML_Char** attributes, const char* name) {
    for (int k = 0; attributes[k]; k += 2)
      if (std::strcmp(attributes[k], name) == 0) return attributes[k + 1];
    return nullptr;
  }

  static void Start(void* data, const XML_Char* element, const XML_Char** attributes) {
    auto& p = *static_cast<Parse*>(data);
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
    p.field.clear();
  }

  // A declared entity could expand into anything: the list is refused.
  static void Entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                     const XML_Char*, const XML_Char*) {
    auto& p = *static_cast<Parse*>(data);
    p.problem = "it declares XML entities, which are not expanded";
    XML_StopParser(p.parser, XML_FALSE);
  }
};

// Parses one DAT's bytes into `entries`; the problem with its line otherwise.
bool ParseDat(const char* bytes, std::size_t size, std::vector<DiscEntry>& entries, std::string& problem) {
  Parse p;
  p.parser = XML_ParserCreate(nullptr);
  if (!p.parser) throw std::bad_alloc();
  XML_SetUserData(p.parser, &p);
  XML_SetElementHandler(p.parser, Parse::Start, Parse::End);
  XML_SetCharacterDataHandler(p.parser, Parse::Text);
  XML_SetEntityDeclHandler(p.parser, Parse::Entity);
  // No external DTD or entity is ever loaded: no handler for them is set.
  XML_SetParamEntityParsing(p.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  const bool parsed = XML_Parse(p.parser, bytes, static_cast<int>(size), XML_TRUE) == XML_STATUS_OK;
  if (!parsed) {
    const unsigned long line = XML_GetCurrentLineNumber(p.parser);
    const std::string what = p.problem.empty() ? XML_ErrorString(XML_GetErrorCode(p.parser)) : p.problem;
    problem = "line " + std::to_string(line) + ": " + what;
  }
  XML_ParserFree(p.parser);
  if (!parsed) return false;
  const std::string list = p.ListName();
  for (DiscEntry& entry : p.entries) entry.list = list;
  entries.insert(entries.end(), std::make_move_iterator(p.entries.begin()), std::make_move_iterator(p.entries.end()));
  return true;
}

// The largest DAT read: the biggest published lists are tens of MiB.
constexpr std::uint64_t kMostDatBytes = std::uint64_t{1} << 30;

DiscListLoad LoadZip(const std::string& path) {
  DiscListLoad load;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) {
    load.problem = "not a zip archive that can be read";
    return load;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  bool any = false;
  for (zip_int64_t k = 0; k < count && load.problem.empty(); ++k) {
    zip_stat_t st;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(k), 0, &st) != 0 || !st.name) continue;
    const std::string name = st.name;
    if (name.size() < 4 || Lower(name.substr(name.size() - 4)) != ".dat") continue;
    any = true;
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > kMostDatBytes) {
      load.problem = name + ": too large for a disc list";
      break;
    }
    std::string bytes(static_cast<std::size_t>(st.size), '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(k), 0);
    const zip_int64_t got = file ? zip_fread(file, bytes.data(), bytes.size()) : -1;
    if (file) zip_fclose(file);
    if (got != static_cast<zip_int64_t>(bytes.size())) {
      load.problem = name + ": cannot be read from the archive";
      break;
    }
    std::string problem;
    if (!ParseDat(bytes.data(), bytes.size(), load.entries, problem)) load.problem = name + ": " + problem;
  }
  zip_discard(archive);
  if (load.problem.empty() && !any) load.problem = "no .dat file in it";
  load.ok = load.problem.empty();
  return load;
}

}  // namespace

DiscListLoad LoadDiscList(const std::string& path) {
  File file = File::OpenRead(path);
  const std::optional<std::uint64_t> size = file.ImageSize();
  DiscListLoad load;
  if (!size || *size > kMostDatBytes) {
    load.problem = "not a disc list file";
    return load;
  }
  std::string bytes(static_cast<std::size_t>(*size), '\0');
  bytes.resize(file.ReadAt(0, bytes.data(), bytes.size()));
  file.Close();
  if (bytes.rfind("PK\x03\x04", 0) == 0) return LoadZip(path);
  load.ok = ParseDat(bytes.data(), bytes.size(), load.entries, load.problem);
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
      load.entries.insert(load.entries.end(), std::make_move_iterator(one.entries.begin()),
                          std::make_move_iterator(one.entries.end()));
    } catch (const FileError&) {
      load.problems.push_back(file.filename().string() + ": cannot be read");
    }
  }
  return load;
}

void DiscLists::Add(std::vector<DiscEntry> entries) {
  for (DiscEntry& entry : entries) {
    const std::size_t k = entries_.size();
    if (!entry.sha1.empty()) bySha1_.emplace(entry.sha1, k);
    else if (entry.crc32) byCrc_.emplace(*entry.crc32, k);
    byStem_.emplace(StemOf(entry.rom), k);
    entries_.push_back(std::move(entry));
  }
}

DiscLookup DiscLists::Find(const ImageDigests& image, const std::string& name) const {
  const std::string sha1 = HexOf(image.sha1), md5 = HexOf(image.md5);
  for (auto [at, end] = bySha1_.equal_range(sha1); at != end; ++at)
    if (entries_[at->second].bytes == image.bytes) return {DiscVerdict::Matches, &entries_[at->second]};
  for (auto [at, end] = byCrc_.equal_range(image.crc32); at != end; ++at) {
    const DiscEntry& entry = entries_[at->second];
    if (entry.bytes == image.bytes && (entry.md5.empty() || entry.md5 == md5)) return {DiscVerdict::Matches, &entry};
  }
  for (auto [at, end] = byStem_.equal_range(StemOf(name)); at != end; ++at)
    if (entries_[at->second].bytes == image.bytes) return {DiscVerdict::Differs, &entries_[at->second]};
  return {};
}

}  // namespace tarvik
