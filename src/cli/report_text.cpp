#include "cli/report_text.h"

#include <filesystem>

#include "cso/run_text.h"

namespace tarvik::cli {

std::string HumanBytes(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = -1;
  while (value >= 1000 && unit < 3) {
    value /= 1000;
    ++unit;
  }
  return Format(value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
}

std::string ResultLine(const std::string& source, const std::string& destination, std::uint64_t fromBytes,
                       std::uint64_t toBytes, bool compress, double seconds) {
  const std::uint64_t image = compress ? fromBytes : toBytes;
  const std::uint64_t csoBytes = compress ? toBytes : fromBytes;
  const unsigned long long percent = image > 0 ? csoBytes * 100 / image : 0;
  namespace fs = std::filesystem;
  return Format("%s \u2192 %s  %llu %%  %s \u2192 %s  %.0f s", fs::path(source).filename().c_str(),
                fs::path(destination).filename().c_str(), percent, HumanBytes(fromBytes).c_str(),
                HumanBytes(toBytes).c_str(), seconds);
}

const char* OpenFailureText(CsoOpenResult result) {
  switch (result) {
    case CsoOpenResult::ReadError: return "File read error. (empty or too short to be a CSO image)";
    case CsoOpenResult::FormatError: return "CSO file format error. (not a CSO image, or its header is damaged)";
    case CsoOpenResult::NoMemory: return "Cannot allocate memory.";
    case CsoOpenResult::Ok: break;
  }
  return "";
}

std::string InfoText(const std::string& path, const CsoInfo& info) {
  const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  const cso::CsoHeader& h = info.header;
  const unsigned long long percent = h.TotalBytes > 0 ? info.csoBytes * 100 / h.TotalBytes : 0;
  std::string text = path + "\n";
  text += Format("  version        %u\n", h.Version);
  text += Format("  header size    %u\n", h.HeaderSize);
  text += Format("  image size     %llu bytes (%s)\n", n(h.TotalBytes), HumanBytes(h.TotalBytes).c_str());
  text += Format("  block size     %u bytes\n", h.BlockSize);
  text += Format("  blocks         %llu: %llu stored, %llu deflated\n", n(info.blocks), n(info.storedBlocks),
                 n(info.deflatedBlocks));
  text += Format("  index align    %u (positions in steps of %llu bytes)\n", h.IndexAlign,
                 1ull << h.IndexAlign);
  text += Format("  CSO size       %llu bytes (%s), %llu %% of the image\n", n(info.csoBytes),
                 HumanBytes(info.csoBytes).c_str(), percent);
  text += "  index          " + (info.indexOk ? std::string("consistent") : "inconsistent: " + info.indexProblem) + "\n\n";
  return text;
}

namespace {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += Format("\\u%04x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string InfoJson(const std::string& path, const CsoInfo& info) {
  const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  const cso::CsoHeader& h = info.header;
  return Format(
             "{\"file\": %s, \"version\": %u, \"header_size\": %u, \"total_bytes\": %llu, \"block_size\": %u, "
             "\"index_align\": %u, \"blocks\": %llu, \"stored_blocks\": %llu, \"deflated_blocks\": %llu, "
             "\"cso_bytes\": %llu, \"ratio_percent\": %llu, \"index_ok\": %s",
             JsonString(path).c_str(), h.Version, h.HeaderSize, n(h.TotalBytes), h.BlockSize, h.IndexAlign,
             n(info.blocks), n(info.storedBlocks), n(info.deflatedBlocks), n(info.csoBytes),
             h.TotalBytes > 0 ? n(info.csoBytes * 100 / h.TotalBytes) : 0ull, info.indexOk ? "true" : "false") +
         (info.indexOk ? "" : ", \"index_problem\": " + JsonString(info.indexProblem)) + "}\n";
}

}  // namespace tarvik::cli
