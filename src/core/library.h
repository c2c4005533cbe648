// A library of images as the disc lists see it: the images a folder holds,
// which games of each list are there, which are bad dumps and which are
// missing, and the list of the missing ones (a fixdat) other tools take.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/disc_list.h"
#include "core/formats/format_registry.h"
#include "core/game_id.h"

namespace tarvik {

// The images `paths` name: each file as it is, and in each folder (and its
// subfolders, links to folders not followed) every file named as an image
// Tarvik reads (.iso, .cso, .ciso, .zso, .chd, .cue, any case), in name
// order. A CUE set's track files come with its sheet. Folders that cannot
// be read are named in `problems` ("lib/x: Permission denied"). Without
// `plainImages`, folders give no .iso files (for what reads only images
// that are compressed or CUE/BIN sets). What a folder holds under an
// image's name that is no regular file (a link, a pipe, a device) is passed
// over, and counted in `passedOver` where it is given. The ISO images inside
// zip, 7z and RAR archives (an archive named, or with `plainImages` one in a
// folder) are given as "ARCHIVE/inner-name"; a folder's archives with none
// are counted in `archives` where it is given.
std::vector<std::string> FindLibraryImages(const std::vector<std::string>& paths, std::vector<std::string>& problems,
                                           bool plainImages = true, std::size_t* passedOver = nullptr,
                                           std::size_t* archives = nullptr);

// Whether `path` names a folder.
bool IsFolder(const std::string& path);

enum class GameState { Have, Bad, Missing };

struct GameRecord {
  std::string list, game;
  GameState state = GameState::Missing;
  std::vector<std::string> paths;  // Have: the images it is; Bad: the ones that differ from it
  std::vector<std::string> formats;  // each path's format, as scripts name it ("iso", "cso1", "chd")
  std::vector<const DiscEntry*> roms;  // its entries, in the list's order
};

struct UnknownImage {
  std::string path;
  ContainerKind format = ContainerKind::Cso1;
  bool plainImage = false;
  GameIdentity game;
};

struct ListSummary {
  std::string list;
  std::size_t games = 0, have = 0, bad = 0, missing = 0;
};

// What every image checked says of the lists, gathered.
class LibraryTally {
 public:
  explicit LibraryTally(const DiscLists& lists);

  // An image the lists were asked about, and what they said.
  void Add(const std::string& path, ContainerKind format, bool plainImage, const DiscLookup& found,
           const GameIdentity& game);

  // Each list's games, in the order the lists give them.
  const std::vector<GameRecord>& Games() const { return games_; }
  const std::vector<UnknownImage>& Unknown() const { return unknown_; }
  // One a list, in the lists' order.
  std::vector<ListSummary> Summaries() const;

 private:
  GameRecord* RecordOf(const DiscEntry& entry);

  std::vector<GameRecord> games_;
  std::map<std::pair<std::string, std::string>, std::size_t> byGame_;
  std::vector<UnknownImage> unknown_;
};

// A Logiqx XML list of the games of `list` that are missing, with the
// list's header (as `header` gives it), each game's entries as the list
// gives them.
std::string MissingGamesDat(const LibraryTally& tally, const std::string& list, const DiscListHeader& header);

// A count with thousands apart: 1,204.
std::string Thousands(std::uint64_t count);

}  // namespace tarvik
