// Playlists of a game's discs: emulators load a game of several discs from
// an .m3u file that names each disc's image, one a line. Images named as
// disc lists name them ("Game (Europe) (Disc 2).chd") are grouped by the
// name without its "(Disc N)" part.
#pragma once

#include <string>
#include <vector>

namespace tarvik {

struct Playlist {
  std::string path;                // FOLDER/NAME.m3u
  std::vector<std::string> discs;  // file names in that folder, disc 1 first
};

// The playlists of the games `written` (paths of images) are discs of: each
// lists every disc of that game found in its folder, whatever its format
// (an image written now first, else CHD, CUE, CSO, ZSO, ISO), in disc order.
std::vector<Playlist> PlaylistsFor(const std::vector<std::string>& written);

// The playlist's text: each disc's file name and a line end.
std::string PlaylistText(const Playlist& playlist);

}  // namespace tarvik
