#include "core/disc_playlist.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <system_error>
#include <utility>

namespace tarvik {
namespace {

namespace fs = std::filesystem;

struct DiscName {
  std::string game;  // the name without " (Disc N)"
  int number;
};

// "Game (Europe) (Disc 2) (Rev 1)" -> "Game (Europe) (Rev 1)", 2.
std::optional<DiscName> DiscNameOf(const std::string& stem) {
  static const std::regex kDisc(R"(^(.+) \(Disc ([0-9]{1,3})\)(.*)$)");
  std::smatch match;
  if (!std::regex_match(stem, match, kDisc)) return std::nullopt;
  return DiscName{match[1].str() + match[3].str(), std::stoi(match[2].str())};
}

}  // namespace

namespace {

// A disc image's extension, in the order a playlist prefers one where a
// disc is there in several formats and none of them was written now.
int FormatRank(std::string extension) {
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* const kExtensions[] = {".chd", ".cue", ".cso", ".ciso", ".zso", ".iso"};
  for (int k = 0; k < 6; ++k)
    if (extension == kExtensions[k]) return k;
  return -1;
}

}  // namespace

std::vector<Playlist> PlaylistsFor(const std::vector<std::string>& written) {
  // Each game once: its folder and name.
  std::map<std::pair<std::string, std::string>, bool> games;
  std::vector<std::string> writtenNames;
  for (const std::string& path : written) {
    const fs::path p(path);
    if (const auto name = DiscNameOf(p.stem().string())) {
      games.emplace(std::make_pair(p.parent_path().string(), name->game), true);
      writtenNames.push_back(fs::path(path).lexically_normal().string());
    }
  }
  std::vector<Playlist> playlists;
  for (const auto& [key, unused] : games) {
    const auto& [folder, game] = key;
    // Each disc once, in whatever format the folder holds it: the image
    // written now, else the one a player takes first.
    std::map<int, std::pair<int, std::string>> discs;  // number -> (rank, file name)
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.empty() ? "." : folder, error)) {
      const fs::path& p = entry.path();
      const int rank = FormatRank(p.extension().string());
      if (rank < 0 || !entry.is_regular_file(error)) continue;
      const auto name = DiscNameOf(p.stem().string());
      if (!name || name->game != game) continue;
      const bool now = std::find(writtenNames.begin(), writtenNames.end(), p.lexically_normal().string()) != writtenNames.end();
      const int preference = now ? -1 : rank;
      const auto at = discs.find(name->number);
      if (at == discs.end() || preference < at->second.first ||
          (preference == at->second.first && p.filename().string() < at->second.second))
        discs[name->number] = {preference, p.filename().string()};
    }
    if (discs.empty()) continue;
    Playlist playlist;
    playlist.path = (fs::path(folder) / (game + ".m3u")).string();
    for (const auto& [number, disc] : discs) playlist.discs.push_back(disc.second);
    playlists.push_back(std::move(playlist));
  }
  return playlists;
}

std::string PlaylistText(const Playlist& playlist) {
  std::string text;
  for (const std::string& disc : playlist.discs) text += disc + "\n";
  return text;
}

}  // namespace tarvik
