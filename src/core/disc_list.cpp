#include "core/disc_list.h"

#include <archive.h>
#include <archive_entry.h>
#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/archive_source.h"
#include "core/run_text.h"
#include "platform/file.h"

namespace tarvik {
namespace {

std::string StemOf(const std::string& name) {
  const std::string file = std::filesystem::path(name).filename().string();
  const std::size_t dot = file.rfind('.');
  return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

// The serials of `text` ("SLUS-20123", or several split by commas), each
// trimmed.
std::vector<std::string> SerialsIn(const std::string& text) {
  std::vector<std::string> serials;
  for (std::size_t from = 0; from <= text.size();) {
    std::size_t to = text.find(',', from);
    if (to == std::string::npos) to = text.size();
    const std::string one = text.substr(from, to - from);
    const std::size_t first = one.find_first_not_of(" \t\r\n");
    if (first != std::string::npos) serials.push_back(one.substr(first, one.find_last_not_of(" \t\r\n") - first + 1));
    from = to + 1;
  }
  return serials;
}

// Adds each serial of `text` to `serials` ("SLUS-20123, SLUS-20124"), each once.
void AddSerials(std::string& serials, const std::string& text) {
  for (const std::string& one : SerialsIn(text))
    if ((", " + serials + ",").find(", " + one + ",") == std::string::npos) serials += (serials.empty() ? "" : ", ") + one;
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
  std::size_t gameFirst = 0;  // the first of the game's entries
  std::string serial;         // the text of a <serial> being read
  std::string serials;        // the game's, as DiscEntry keeps them
  std::string problem;
  // The element whose text is being read: the <header>'s <name>, which
  // names the list, or a game's <serial>.
  std::string field;
  std::string listName;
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
    else if (p.field == "serial") p.serial.append(text, static_cast<std::size_t>(length));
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
    if (p.inHeader && std::strcmp(element, "name") == 0) p.field = element;
    if (std::strcmp(element, "game") == 0 || std::strcmp(element, "machine") == 0) {
      const char* name = Attribute(attributes, "name");
      p.game = name ? name : "";
      p.gameFirst = p.entries.size();
      p.serials.clear();
      return;
    }
    if (std::strcmp(element, "serial") == 0 && !p.inHeader) {
      p.field = element;
      p.serial.clear();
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
    if (const char* md5 = Attribute(attributes, "md5"); md5 && IsHex(md5, 32)) entry.md5 = AsciiLower(md5);
    if (const char* sha1 = Attribute(attributes, "sha1"); sha1 && IsHex(sha1, 40)) entry.sha1 = AsciiLower(sha1);
    p.entries.push_back(std::move(entry));
  }

  static void End(void* data, const XML_Char* element) {
    auto& p = *static_cast<Parse*>(data);
    if (std::strcmp(element, "serial") == 0 && !p.inHeader) AddSerials(p.serials, p.serial);
    if (std::strcmp(element, "game") == 0 || std::strcmp(element, "machine") == 0) {
      for (std::size_t k = p.gameFirst; k < p.entries.size(); ++k) p.entries[k].serials = p.serials;
      p.game.clear();
    }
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

// The clrmamepro text format: blocks of `key value` pairs in parentheses,
// `clrmamepro ( name "LIST" ... )` the header, then `game ( name "GAME"
// serial "ID" rom ( name "FILE" size N crc X md5 X sha1 X ) ... )`. Values
// are quoted ("a b") or bare (`a`); any whitespace parts them.
class ClrMameProText {
 public:
  explicit ClrMameProText(std::string_view text) : text_(text) {}

  // Reads the whole text into `p`'s entries, list name and header; the
  // problem ("line 7: ...") or nothing.
  std::string ReadInto(Parse& p) {
    Token name;
    for (bool first = true; Next(name); first = false) {
      const std::string kind = AsciiLower(std::string(name.text));
      if (first && kind != "clrmamepro" && kind != "game")
        return "not a disc list (a Logiqx XML or clrmamepro .dat file, as the preservation projects publish)";
      if (name.paren) return At(name, "a parenthesis where a block's name belongs");
      std::vector<Pair> block;
      if (std::string problem = ReadBlock(name, block, 0); !problem.empty()) return problem;
      if (kind == "clrmamepro") ReadHeader(block, p);
      else if (kind == "game" || kind == "machine" || kind == "resource") ReadGame(block, p);
    }
    return {};
  }

 private:
  struct Token {
    std::string_view text;
    bool paren = false;  // "(" or ")"
    int line = 0;
  };
  struct Pair {
    std::string key, value;
    std::vector<Pair> block;  // a value in parentheses
  };

  static std::string At(const Token& token, const std::string& what) {
    return "line " + std::to_string(token.line) + ": " + what;
  }

  bool Next(Token& token) {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) line_ += text_[at_++] == '\n';
    if (at_ == text_.size()) return false;
    token.line = line_;
    const char c = text_[at_];
    if (c == '(' || c == ')') {
      token = {text_.substr(at_++, 1), true, line_};
      return true;
    }
    token.paren = false;
    if (c == '"') {
      const std::size_t end = text_.find('"', at_ + 1);
      const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
      token.text = text_.substr(at_ + 1, stop - at_ - 1);
      for (char k : token.text) line_ += k == '\n';
      at_ = end == std::string_view::npos ? stop : end + 1;
      unterminated_ = end == std::string_view::npos;
      return true;
    }
    const std::size_t from = at_;
    while (at_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[at_])) && text_[at_] != '(' &&
           text_[at_] != ')' && text_[at_] != '"')
      ++at_;
    token.text = text_.substr(from, at_ - from);
    return true;
  }

  // The block after `name`: "(" then pairs up to its ")".
  std::string ReadBlock(const Token& name, std::vector<Pair>& block, int depth) {
    Token open;
    if (!Next(open) || !open.paren || open.text != "(")
      return At(name, std::string(name.text) + " is not followed by a block in parentheses");
    if (depth > 8) return At(open, "blocks nested deeper than any list's");
    for (;;) {
      Token key;
      if (!Next(key)) return At(open, "this block is never closed");
      if (key.paren && key.text == ")") return {};
      if (key.paren) return At(key, "a parenthesis where a key belongs");
      Pair pair{AsciiLower(std::string(key.text)), {}, {}};
      const std::size_t at = at_;
      const int line = line_;
      Token value;
      if (!Next(value)) return At(key, "the key " + pair.key + " has no value");
      if (unterminated_) return At(value, "a quoted value is never closed");
      if (value.paren && value.text == "(") {
        at_ = at, line_ = line;  // read again as the block's opening
        if (std::string problem = ReadBlock(key, pair.block, depth + 1); !problem.empty()) return problem;
      } else if (value.paren) {
        return At(value, "the key " + pair.key + " has no value");
      } else {
        pair.value = std::string(value.text);
      }
      block.push_back(std::move(pair));
    }
  }

  static void ReadHeader(const std::vector<Pair>& block, Parse& p) {
    // The fields a Logiqx header has, as a fixdat written from the list keeps them.
    static const char* const kFields[] = {"name", "description", "version", "date", "author", "homepage", "url", "comment"};
    for (const Pair& pair : block) {
      if (!pair.block.empty()) continue;
      if (pair.key == "name" && p.listName.empty()) p.listName = pair.value;
      for (const char* field : kFields)
        if (pair.key == field) p.header.emplace_back(pair.key, pair.value);
    }
  }

  static void ReadGame(const std::vector<Pair>& block, Parse& p) {
    std::string game, serials;
    for (const Pair& pair : block) {
      if (pair.key == "name") game = pair.value;
      if (pair.key == "serial") AddSerials(serials, pair.value);
    }
    for (const Pair& rom : block) {
      if (rom.key != "rom") continue;
      DiscEntry entry;
      entry.game = game;
      entry.serials = serials;
      bool sized = false;
      for (const Pair& field : rom.block) {
        const std::string& v = field.value;
        if (field.key == "name") entry.rom = v;
        if (field.key == "size" && !v.empty() && v.size() <= 19 && std::strspn(v.c_str(), "0123456789") == v.size()) {
          entry.bytes = std::stoull(v);
          sized = true;
        }
        if (field.key == "crc" && IsHex(v, 8)) entry.crc32 = static_cast<std::uint32_t>(std::stoul(v, nullptr, 16));
        if (field.key == "md5" && IsHex(v, 32)) entry.md5 = AsciiLower(v);
        if (field.key == "sha1" && IsHex(v, 40)) entry.sha1 = AsciiLower(v);
      }
      if (sized) p.entries.push_back(std::move(entry));
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int line_ = 1;
  bool unterminated_ = false;
};

// A DAT read as its bytes come, a stretch at a time: a Logiqx list is never
// held whole, only the entries it gives; a clrmamepro one (at most 256 MiB)
// is gathered, then read.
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
        // The text lists of disc-list tools and RetroArch's database.
        text_.emplace();
        text_->append(bytes + at, size - at);
        return last ? Feed(nullptr, 0, true) : true;
      }
    }
    if (text_) {
      text_->append(bytes, size);
      if (!last) return true;
      problem_ = ClrMameProText(*text_).ReadInto(p_);
      text_.reset();
      return problem_.empty();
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
    const std::string lower = AsciiLower(name);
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
  std::optional<std::string> text_;  // a clrmamepro list, as it comes
  std::string problem_;
};

// The most bytes of lists one file gives, a .zip's entries all together:
// the largest lists published are tens of MiB.
constexpr std::uint64_t kMostListBytes = std::uint64_t{256} << 20;
// Lists are read in stretches of this many bytes, a stop looked at between them.
constexpr std::size_t kStretch = 1 << 20;

// Every .dat in the zip, 7z or RAR archive at `path`, read through
// libarchive as it streams; members that are no regular file (links,
// folders) are passed over, and the lists in it are at most kMostListBytes
// all together, whatever the members claim.
DiscListLoad LoadArchive(const std::string& path, const std::function<bool()>& stopped) {
  DiscListLoad load;
  const ArchiveReading reading(path);
  if (!reading.Opened()) {
    load.problem = "not an archive that can be read";
    return load;
  }
  struct archive* archive = reading.Get();
  bool any = false;
  std::uint64_t listBytes = 0;
  std::vector<char> stretch(kStretch);
  struct archive_entry* member = nullptr;
  while (load.problem.empty() && !load.interrupted) {
    const int next = archive_read_next_header(archive, &member);
    if (next == ARCHIVE_EOF) break;
    if (next < ARCHIVE_WARN) {
      load.problem = "cannot be read as an archive: " + reading.Error();
      break;
    }
    const char* named = archive_entry_pathname(member);
    const std::string name = named ? named : "";
    if (archive_entry_filetype(member) != AE_IFREG || name.size() < 4 || AsciiLower(name.substr(name.size() - 4)) != ".dat")
      continue;
    any = true;
    if (archive_entry_is_encrypted(member)) {
      load.problem = name + ": is protected by a password";
      break;
    }
    const auto tooLarge = [&] { load.problem = name + ": the lists in it are larger than " + std::to_string(kMostListBytes >> 20) + " MiB"; };
    if (archive_entry_size_is_set(member) && static_cast<std::uint64_t>(archive_entry_size(member)) > kMostListBytes - listBytes) {
      tooLarge();
      break;
    }
    DatReader reader;
    for (;;) {
      if (stopped && stopped()) {
        load.interrupted = true;
        break;
      }
      const la_ssize_t part = archive_read_data(archive, stretch.data(), stretch.size());
      if (part < 0) {
        load.problem = name + ": cannot be read from the archive: " + reading.Error();
        break;
      }
      listBytes += static_cast<std::uint64_t>(part);
      if (listBytes > kMostListBytes) {
        tooLarge();
        break;
      }
      if (!reader.Feed(stretch.data(), static_cast<std::size_t>(part), part == 0)) {
        load.problem = name + ": " + reader.Problem();
        break;
      }
      if (part == 0) break;
    }
    if (load.problem.empty() && !load.interrupted) reader.MoveEntriesTo(load.entries, load.header, name);
  }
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
  const std::size_t head = file.ReadAt(0, stretch.data(), 6);
  if (StartsAsArchive(reinterpret_cast<const std::uint8_t*>(stretch.data()), head)) {
    file.Close();
    return LoadArchive(path, stopped);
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
    const std::string extension = AsciiLower(item.path().extension().string());
    if ((extension == ".dat" || IsArchiveName(item.path().filename().string())) && item.is_regular_file(error))
      files.push_back(item.path());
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

bool IsSheet(const DiscEntry& entry) {
  const std::string& rom = entry.rom;
  return rom.size() >= 4 && (rom.compare(rom.size() - 4, 4, ".cue") == 0 || rom.compare(rom.size() - 4, 4, ".CUE") == 0);
}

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
    const auto [met, fresh] = seen_.emplace(KeyOf(entry), entries_.size());
    if (!fresh) {
      // The same entry again under another serial (RetroArch's lists give a
      // game once for each): its serials join the first one's.
      DiscEntry& first = entries_[met->second];
      const std::string before = first.serials;
      AddSerials(first.serials, entry.serials);
      if (first.serials != before) IndexSerials(met->second);
      continue;
    }
    const std::size_t k = entries_.size();
    if (!entry.sha1.empty()) bySha1_.emplace(entry.sha1, k);
    else if (entry.crc32) byCrc_.emplace(*entry.crc32, k);
    byStem_.emplace(StemOf(entry.rom), k);
    byGame_[GameKey(entry.list, entry.game)].push_back(k);
    entries_.push_back(std::move(entry));
    if (!entries_.back().serials.empty()) IndexSerials(k);
  }
  return true;
}

namespace {

// A serial as compared: its letters (upper case) and digits alone, so that
// "SLUS-20123", "SLUS_201.23" and "slus20123" are one.
std::string SerialKey(const std::string& serial) {
  std::string key;
  for (const unsigned char c : serial)
    if (std::isalnum(c)) key += static_cast<char>(std::toupper(c));
  return key;
}

}  // namespace

void DiscLists::IndexSerials(std::size_t k) {
  for (const std::string& serial : SerialsIn(entries_[k].serials)) {
    const std::string key = SerialKey(serial);
    bool known = false;
    for (auto [at, end] = bySerial_.equal_range(key); at != end && !known; ++at) known = at->second == k;
    if (!key.empty() && !known) bySerial_.emplace(key, k);
  }
}

const DiscEntry* DiscLists::BySerial(const std::string& discId) const {
  const std::string key = SerialKey(discId);
  if (key.empty()) return nullptr;
  std::size_t first = entries_.size();
  for (auto [at, end] = bySerial_.equal_range(key); at != end; ++at)
    if (!IsSheet(entries_[at->second])) first = std::min(first, at->second);
  return first < entries_.size() ? &entries_[first] : nullptr;
}

DiscLookup DiscLists::Find(const ImageDigests& image, const std::string& name, const std::string& discId) const {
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
  if (const DiscEntry* game = BySerial(discId)) return {DiscVerdict::Differs, game, {}, 0, discId};
  for (auto [at, end] = byStem_.equal_range(StemOf(name)); at != end; ++at)
    if (entries_[at->second].bytes == image.bytes) return {DiscVerdict::Differs, &entries_[at->second], {}};
  return found;
}

DiscLookup DiscLists::FindDisc(const std::vector<ImageDigests>& tracks, const std::string& name,
                                const std::string& discId) const {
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
  // A game none of whose tracks is the image's is known by its serial
  // first, by its name only where no list gives the disc's ID.
  if (bestSame == 0) {
    if (const DiscEntry* game = BySerial(discId)) {
      found.verdict = DiscVerdict::Differs;
      found.entry = game;
      found.serial = discId;
      return found;
    }
  }
  if (bestDiffer) {
    found.verdict = DiscVerdict::Differs;
    found.entry = bestDiffer;
    found.differingTrack = bestTrack;
  }
  return found;
}

}  // namespace tarvik
