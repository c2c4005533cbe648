// What a library check proved of each image, kept under the user's cache
// folder so that checking an unchanged library again reads no image.
//
// An entry stands for the files of one image (a CUE/BIN set: its sheet and
// every track file) as they were when it was checked: each file's device,
// inode, size, modification time and change time. Any of them changed (the
// file written, replaced, touched, moved to another disk), and the entry no longer
// applies: the image is read again. Only images that proved sound are kept;
// a damaged one is read every time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/formats/format_registry.h"
#include "core/game_id.h"
#include "core/image_hashes.h"

namespace tarvik {

struct CheckedImage {
  ContainerKind format = ContainerKind::Cso1;
  bool plainImage = false;     // an ISO, read as it is
  bool sha1Checked = false;    // the file's own SHA-1 of the image matched (a CHD)
  std::uint64_t blocks = 0;
  std::uint64_t fileBytes = 0;
  ImageDigests digests;
  std::vector<ImageDigests> tracks;  // a CD's, as their .bin files hold them
  GameIdentity game;                 // id, title and console only
};

// The identity of the files `path` stands for, as one key: its own, and for
// a CUE sheet that of every track file it names. Empty when one of them
// cannot be looked at.
std::string FilesIdentityOf(const std::string& path);

class CheckCache {
 public:
  // $XDG_CACHE_HOME/tarvik/checked, or ~/.cache/tarvik/checked.
  static std::string DefaultPath();

  explicit CheckCache(std::string path) : path_(std::move(path)) {}

  // Reads what an earlier check kept; a missing or unreadable cache is an
  // empty one (it is only ever a shortcut).
  void Load();
  std::optional<CheckedImage> Find(const std::string& identity) const;
  void Put(const std::string& identity, const CheckedImage& image);
  // Writes the cache aside and puts it in place; false (the cache left as
  // it was) where it cannot be written.
  bool Save() const;

 private:
  std::string path_;
  std::map<std::string, CheckedImage> entries_;
};

}  // namespace tarvik
