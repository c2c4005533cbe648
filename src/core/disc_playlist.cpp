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

std::vector<Playlist> PlaylistsFor(const std::vector<std::string>& written) {
  // Each game once: its folder, name and the extension of its images.
  std::map<std::pair<std::string, std::string>, std::string> games;
  for (const std::string& path : written) {
    const fs::path p(path);
    if (const auto name = DiscNameOf(p.stem().string()))
      games.emplace(std::make_pair(p.parent_path().string(), name->game), p.extension().string());
  }
  std::vector<Playlist> playlists;
  for (const auto& [key, extension] : games) {
    const auto& [folder, game] = key;
    std::vector<std::pair<int, std::string>> discs;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.empty() ? "." : folder, error)) {
      const fs::path& p = entry.path();
      if (p.extension() != extension || !entry.is_regular_file(error)) continue;
      const auto name = DiscNameOf(p.stem().string());
      if (name && name->game == game) discs.emplace_back(name->number, p.filename().string());
    }
    if (discs.empty()) continue;
    std::sort(discs.begin(), discs.end());
    Playlist playlist;
    playlist.path = (fs::path(folder) / (game + ".m3u")).string();
    for (const auto& disc : discs) playlist.discs.push_back(disc.second);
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
