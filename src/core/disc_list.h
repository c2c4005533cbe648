// The disc lists users check their dumps against (Logiqx XML or clrmamepro
// text DAT files, as the preservation projects and RetroArch's database
// publish them, or a zip, 7z or RAR archive holding them): loaded once, then
// each image looked up by its size and checksums, or told a game's bad dump
// by the serial its disc carries.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/image_hashes.h"

namespace tarvik {

struct DiscEntry {
  std::string list;  // the list's own name, as its header gives it (or its file's)
  std::string game;  // the <game> (or <machine>) it belongs to
  std::string rom;   // the <rom>'s file name
  std::uint64_t bytes = 0;
  std::optional<std::uint32_t> crc32;
  std::string md5, sha1;  // lower-case hex; empty where the list gives none
  std::string serials;    // the game's, "SLUS-20123, SLUS-20124"; empty where the list gives none
};

// What a list says of itself: its name as entries carry it, and the
// elements of its <header> with their text, in its order.
struct DiscListHeader {
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;
};

// A list loaded, or why it could not be.
struct DiscListLoad {
  bool ok = false;
  bool interrupted = false;  // a stop came while it was read
  std::string problem;  // "line 7: mismatched tag", "no .dat file in it"
  std::vector<DiscEntry> entries;
  DiscListHeader header;
};

// Reads the DAT at `path`, or every .dat inside the zip, 7z or RAR archive at
// `path`, at most 256 MiB of lists a file whatever the archive claims. A
// Logiqx list streams (never held whole); the XML is read without fetching
// anything and without expanding entities (a list that declares one, or uses
// one it does not declare, is refused); UTF-8, UTF-16, ISO-8859-1 and
// windows-1252 are read. A clrmamepro list (`clrmamepro ( ... )`, `game (
// ... )`) is read whole; a game it gives once for each of its serials, as
// RetroArch's lists do, is one game with its serials together. `stopped`
// (may be empty) is asked between stretches of a MiB; true ends the load,
// interrupted. A refusal by the file system raises FileError.
DiscListLoad LoadDiscList(const std::string& path, const std::function<bool()>& stopped = {});


enum class DiscVerdict {
  Matches,    // an entry of this size and these checksums
  Differs,    // no match, but an entry of this name and size: not the good dump
  NotListed,  // nothing of this size and name
};

struct DiscLookup {
  DiscVerdict verdict = DiscVerdict::NotListed;
  const DiscEntry* entry = nullptr;  // the match, or the entry it differs from
  // Every game's entry the image matches, `entry` first: several games of a
  // list may share one disc.
  std::vector<const DiscEntry*> matches;
  // A CD that differs: which of its tracks (1 and up) is not the game's.
  int differingTrack = 0;
  // An image that differs, told by its disc's ID (as read from it), which
  // the list gives as a serial of the game.
  std::string serial = {};
};

// Which of `files` (a game's track files, as its list gives them) holds each
// of `tracks`, by size and SHA-1 (or, where the list gives none, CRC32 and
// any MD5): the file in the track's place where it does, else the first
// of the others not taken yet (a list may give its track files in another
// order); null for a track none holds. `files` and `tracks` are of one size.
std::vector<const DiscEntry*> MatchTracks(const std::vector<const DiscEntry*>& files,
                                          const std::vector<ImageDigests>& tracks);

// Every entry of the lists loaded, found by SHA-1, or by CRC32 (and MD5)
// where a list gives no SHA-1.
class DiscLists {
 public:
  // Adds the entries of the list read from `file` not there yet: a list
  // found twice (a .dat and a .zip of it) counts once; another list of a
  // name an earlier file gave is kept apart, "NAME (FILE)". `stopped` (may
  // be empty) is asked now and then: true leaves the lists part added, and
  // false is returned.
  bool Add(std::vector<DiscEntry> entries, DiscListHeader header = {}, const std::string& file = {},
           const std::function<bool()>& stopped = {});
  std::size_t Size() const { return entries_.size(); }
  // The games the lists name, each once.
  std::size_t Games() const { return byGame_.size(); }
  // Every entry, in the order the lists give them.
  const std::vector<DiscEntry>& Entries() const { return entries_; }
  // Each list's header by its name (lists without one have none).
  const std::map<std::string, DiscListHeader>& Headers() const { return headers_; }
  // `name`: the image's file name; its stem is compared with the entries'
  // ("Game (USA).cso" is "Game (USA).iso" of another format). `discId`: the
  // game ID the disc holds, or nothing: an image that matches no entry but
  // whose ID is a serial a list gives is that game's bad dump, whatever its
  // name (only where no list gives the ID is the name rule used).
  DiscLookup Find(const ImageDigests& image, const std::string& name, const std::string& discId = {}) const;
  // A CD, by its tracks as their .bin files hold them: a game matches when
  // it lists as many track files (its cue aside) and each track is one of
  // them, by size and SHA-1 (or CRC32), in any order the list gives them.
  // Looked up by index: the time one image takes does not grow with the
  // lists, only with the games that share its tracks. A game whose track files
  // are matched in part, or that bears the image's name, with as many
  // track files, is one it differs from (at its first track that is not
  // the game's). `matches` holds each game's first track file.
  // `discId` as for Find(), where no track of the image is a game's.
  DiscLookup FindDisc(const std::vector<ImageDigests>& tracks, const std::string& name,
                      const std::string& discId = {}) const;

 private:
  std::vector<DiscEntry> entries_;
  std::unordered_multimap<std::string, std::size_t> bySha1_;
  std::unordered_multimap<std::uint32_t, std::size_t> byCrc_;
  std::unordered_multimap<std::string, std::size_t> byStem_;
  // Each game's entries, in the lists' order, by its list and name.
  std::unordered_map<std::string, std::vector<std::size_t>> byGame_;
  // Each serial (its letters and digits alone, upper case), and the entries
  // of the game that gives it.
  std::unordered_multimap<std::string, std::size_t> bySerial_;
  // Every entry's fields but its serials, as one key, and where it is kept.
  std::unordered_map<std::string, std::size_t> seen_;
  // The first entry of the game that gives `discId` as a serial (its first
  // track file, for a CD), or null.
  const DiscEntry* BySerial(const std::string& discId) const;
  void IndexSerials(std::size_t k);
  std::map<std::string, DiscListHeader> headers_;
  std::map<std::string, std::string> fileOfList_;  // each list's name, and the file that first gave it
};

// Every list in `folder` (its .dat and .zip files, not its subfolders), each
// file a list of its own. Files that cannot be read as lists are passed
// over, each named in `problems` ("NAME: line 7: mismatched tag").
struct DiscFolderLoad {
  DiscLists lists;
  std::vector<std::string> problems;
};
DiscFolderLoad LoadDiscFolder(const std::string& folder);

}  // namespace tarvik
