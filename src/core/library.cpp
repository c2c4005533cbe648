/*
 * Collects image paths, sorts the answers of the disc lists into one record a game, and writes the
 * games not found as an XML list. LibraryTally creates its records from the lists first, all
 * Missing; each Add() then moves records to Have or Bad or notes an unknown image. Summaries() and
 * MissingGamesDat() only read those records, so they tell the state after the images added so far.
 * The records point at the lists' own entries, which must outlive the tally.
 */
#include "core/library.h"

#include "core/archive_source.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/formats/cue_writer.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

// A name with the extension of a format Tarvik reads (as the registry names
// them, a CUE sheet's, and ".ciso", another name of CSO files), or ".iso".
bool IsImageName(const fs::path& path, bool plainImages) {
  std::string extension = path.extension().string();
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (extension == ".iso") return plainImages;
  return extension == ".ciso" || FormatNamedBy(extension) || IsCueSetName(extension);
}

// Apostrophes stay as they are, which is enough because the attributes below are written in double
// quotes.
std::string XmlText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

bool IsFolder(const std::string& path) {
  std::error_code error;
  // With an error code given, a path that is missing or cannot be looked at counts as no folder
  // instead of throwing.
  return fs::is_directory(path, error);
}

namespace {

// The ISO images inside the archive at `path`, as "ARCHIVE/inner-name".
void AddArchiveImages(const std::string& path, std::vector<std::string>& images) {
  // The archive is listed before the loop adds anything, so one that cannot be read leaves
  // `images` unchanged; both callers recognise that by comparing sizes.
  try {
    for (const ArchiveMember& member : ListArchive(path).images)
      if (member.kind == MemberKind::Iso) images.push_back(path + "/" + member.name);
  } catch (const FileError&) {
  }
}

}  // namespace

std::vector<std::string> FindLibraryImages(const std::vector<std::string>& paths, std::vector<std::string>& problems,
                                           bool plainImages, std::size_t* passedOver, std::size_t* archives) {
  std::vector<std::string> images;
  for (const std::string& path : paths) {
    if (!IsFolder(path)) {
      const std::size_t before = images.size();
      std::error_code ignored;
      if (fs::is_regular_file(path, ignored) && IsArchive(path)) AddArchiveImages(path, images);
      // Nothing was added: a plain file, a missing one, or an archive without a readable ISO. The
      // path itself is kept, so that whoever opens it can report on it.
      if (images.size() == before) images.push_back(path);
      continue;
    }
    std::vector<std::string> found;
    std::error_code error;
    fs::recursive_directory_iterator walk(path, fs::directory_options::skip_permission_denied, error);
    if (error) {
      problems.push_back(path + ": " + error.message());
      continue;
    }
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
      if (error) {
        problems.push_back(walk->path().string() + ": " + error.message());
        break;
      }
      std::error_code ignored;
      if (IsArchiveName(walk->path().filename().string()) && walk->is_regular_file(ignored) && !walk->is_symlink(ignored)) {
        // Its ISO images are checked as they stream; an archive with none is counted.
        const std::size_t before = found.size();
        // Without `plainImages` the archive is not even opened, so it is counted below whatever it
        // holds.
        if (plainImages) AddArchiveImages(walk->path().string(), found);
        if (found.size() == before && archives) ++*archives;
        continue;
      }
      if (!IsImageName(walk->path(), plainImages)) continue;
      // is_regular_file() follows links, so a link to an image would pass without the separate
      // test. A folder named like an image is not counted as passed over.
      if (walk->is_symlink(ignored) || !walk->is_regular_file(ignored)) {
        if (passedOver && !walk->is_directory(ignored)) ++*passedOver;
        continue;
      }
      found.push_back(walk->path().string());
    }
    // Sorted folder by folder, so the order of `paths` itself is kept; an image reached through
    // two of them appears twice.
    std::sort(found.begin(), found.end());
    images.insert(images.end(), found.begin(), found.end());
  }
  return images;
}

LibraryTally::LibraryTally(const DiscLists& lists) {
  for (const DiscEntry& entry : lists.Entries()) RecordOf(entry)->roms.push_back(&entry);
}

GameRecord* LibraryTally::RecordOf(const DiscEntry& entry) {
  const std::pair<std::string, std::string> key{entry.list, entry.game};
  // The map holds positions, not pointers, because `games_` may move as it grows. A new key gets
  // the position its record is about to take (the third game gets 2); a known key keeps its own.
  // For the same reason the pointer returned is good only until another game is added.
  const auto [at, added] = byGame_.emplace(key, games_.size());
  if (added) {
    GameRecord record;
    record.list = entry.list;
    record.game = entry.game;
    games_.push_back(std::move(record));
  }
  return &games_[at->second];
}

void LibraryTally::Add(const std::string& path, ContainerKind format, bool plainImage, const DiscLookup& found,
                       const GameIdentity& game) {
  const std::string formatId = plainImage ? "iso" : std::string(FormatOf(format).id);
  switch (found.verdict) {
    case DiscVerdict::Matches:
      for (const DiscEntry* entry : found.matches) {
        GameRecord& record = *RecordOf(*entry);
        // The first match drops the paths of bad dumps gathered so far; later matches add to the
        // list. With the test for Have under Differs, the final state does not depend on the order
        // of the images.
        if (record.state != GameState::Have) {
          record.paths.clear();
          record.formats.clear();
        }
        record.state = GameState::Have;
        record.paths.push_back(path);
        record.formats.push_back(formatId);
      }
      return;
    case DiscVerdict::Differs: {
      GameRecord& record = *RecordOf(*found.entry);
      if (record.state == GameState::Have) return;
      record.state = GameState::Bad;
      record.paths.push_back(path);
      record.formats.push_back(formatId);
      return;
    }
    case DiscVerdict::NotListed:
      unknown_.push_back({path, format, plainImage, game});
      return;
  }
}

std::vector<ListSummary> LibraryTally::Summaries() const {
  std::vector<ListSummary> summaries;
  for (const GameRecord& record : games_) {
    auto at = std::find_if(summaries.begin(), summaries.end(), [&](const ListSummary& s) { return s.list == record.list; });
    if (at == summaries.end()) {
      summaries.push_back({record.list});
      // Taken anew, since push_back() may have moved the summaries.
      at = summaries.end() - 1;
    }
    ++at->games;
    switch (record.state) {
      case GameState::Have: ++at->have; break;
      case GameState::Bad: ++at->bad; break;
      case GameState::Missing: ++at->missing; break;
    }
  }
  return summaries;
}

std::string MissingGamesDat(const LibraryTally& tally, const std::string& list, const DiscListHeader& header) {
  std::string dat =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
      "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
      "<datafile>\n\t<header>\n";
  // A list that brought no header fields still gets a name, the one it is known by here.
  if (header.fields.empty()) dat += "\t\t<name>" + XmlText(list) + "</name>\n";
  for (const auto& [element, text] : header.fields) dat += "\t\t<" + element + ">" + XmlText(text) + "</" + element + ">\n";
  dat += "\t</header>\n";
  for (const GameRecord& record : tally.Games()) {
    // Only games at Have are left out: a game with just a bad dump is still wanted, so it is
    // written like a missing one.
    if (record.list != list || record.state == GameState::Have) continue;
    dat += "\t<game name=\"" + XmlText(record.game) + "\">\n\t\t<description>" + XmlText(record.game) +
           "</description>\n";
    for (const DiscEntry* rom : record.roms) {
      dat += "\t\t<rom name=\"" + XmlText(rom->rom) + "\" size=\"" + std::to_string(rom->bytes) + "\"";
      if (rom->crc32) {
        // Eight digits and the closing zero; 0x1a2b is padded to "00001a2b". Checksums the entry
        // does not have are left out rather than written empty.
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08x", *rom->crc32);
        dat += std::string(" crc=\"") + crc + "\"";
      }
      if (!rom->md5.empty()) dat += " md5=\"" + rom->md5 + "\"";
      if (!rom->sha1.empty()) dat += " sha1=\"" + rom->sha1 + "\"";
      dat += "/>\n";
    }
    dat += "\t</game>\n";
  }
  return dat + "</datafile>\n";
}

std::string Thousands(std::uint64_t count) {
  std::string digits = std::to_string(count), out;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    // A comma goes in where the digits left are a multiple of three: in 1204567 before k = 1 (six
    // left) and k = 4 (three left), giving 1,204,567. The test of k keeps 100 from starting with
    // one.
    if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return out;
}

}  // namespace tarvik
