/*
 * Turns the results of conversions, info and verify into text for a terminal or into JSON lines.
 * The functions share no state: each builds a string from its arguments and returns it, and
 * PrintLine alone writes to a stream. Text bound for a terminal passes through Escaped, either
 * inside the builder, as in InfoText, or on the way out in PrintLine; JSON values of free text
 * pass through JsonString instead. The InfoText and InfoJson overloads for ImageInfo choose by
 * format and hand an image that is neither a CUE sheet nor a CHD to the CsoInfo overloads.
 */
#include "cli/report_text.h"

#include <cerrno>
#include <filesystem>

#include "core/run_text.h"
#include "core/source_kind.h"

namespace tarvik::cli {

std::string HumanBytes(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  // Starts before the first unit: sizes below 1000 have already returned, so the loop runs at
  // least once and kUnits is never indexed with -1.
  int unit = -1;
  // Stops at TB, the last entry of kUnits, so a larger size keeps a long number: 5,000 TB prints
  // as "5000 TB".
  while (value >= 1000 && unit < 3) {
    value /= 1000;
    ++unit;
  }
  // One decimal below 10, none from there on: 1,234,567,890 becomes 1.23 and prints "1.2 GB",
  // while 760,000,000 prints "760 MB".
  return Format(value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
}

std::string ResultLine(const std::string& source, const std::string& destination, std::uint64_t fromBytes,
                       std::uint64_t toBytes, bool compress, double seconds) {
  // The image is the source when compressing and the destination when restoring. Picking the sides
  // here keeps the percentage the same both ways: an image of 1000 bytes and a CSO of 629 give 62,
  // since the integer division drops the fraction.
  const std::uint64_t image = compress ? fromBytes : toBytes;
  const std::uint64_t csoBytes = compress ? toBytes : fromBytes;
  const unsigned long long percent = image > 0 ? csoBytes * 100 / image : 0;
  namespace fs = std::filesystem;
  // The names go in unescaped, so the line relies on PrintLine to escape it. The strings behind
  // the c_str() pointers are temporaries that live until the whole call ends; the calls must stay
  // inside this expression.
  return Format("%s \u2192 %s  %llu %%  %s \u2192 %s  %.0f s", fs::path(source).filename().c_str(),
                fs::path(destination).filename().c_str(), percent, HumanBytes(fromBytes).c_str(),
                HumanBytes(toBytes).c_str(), seconds);
}

std::string Escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the `< 0x20` test
    // below; the unsigned copy keeps UTF-8 text out of the octal escapes.
    const auto u = static_cast<unsigned char>(c);
    // Each `continue` goes on to the next character of the loop, past the control-character test
    // below the switch.
    switch (c) {
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      // Doubling the backslash keeps the output unambiguous: a name that holds a backslash and an
      // n shows as \\n, a real newline as \n.
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    // Always three octal digits, so a digit that follows in the text is not taken as part of the
    // escape: ESC (0x1B) shows as \033.
    if (u < 0x20 || u == 0x7F)
      out += Format("\\%03o", u);
    else
      out += c;
  }
  return out;
}

// Takes one line of raw text. Text that is already escaped would have its backslashes doubled, and
// the newlines inside a block such as InfoText's would be printed as \n.
void PrintLine(std::FILE* out, const std::string& line) {
  std::fputs(Escaped(line).c_str(), out);
  std::fputc('\n', out);
}

// Escapes the path itself, because the block contains real newlines and so cannot go through
// PrintLine.
std::string InfoText(const std::string& path, const CsoInfo& info) {
  // std::uint64_t is unsigned long on some platforms, while %llu needs unsigned long long;
  // variadic arguments are not converted, hence the cast.
  const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  const cso::CsoHeader& h = info.header;
  // A header that states an image of 0 bytes gives 0 % instead of a division by zero.
  const unsigned long long percent = h.TotalBytes > 0 ? info.csoBytes * 100 / h.TotalBytes : 0;
  std::string text = Escaped(path) + "\n";
  text += Format("  format         %s\n", std::string(FormatOf(info.format).label).c_str());
  text += Format("  version        %u\n", h.Version);
  text += Format("  header size    %u\n", h.HeaderSize);
  text += Format("  image size     %llu bytes (%s)\n", n(h.TotalBytes), HumanBytes(h.TotalBytes).c_str());
  text += Format("  block size     %u bytes\n", h.BlockSize);
  text += Format("  blocks         %llu: %llu stored", n(info.blocks), n(info.storedBlocks));
  const ContainerFormat& format = FormatOf(info.format);
  // Asks what the format can hold, not what the count is: a format with deflate blocks shows "0
  // deflated" when there are none, and one without them leaves the words out.
  if (format.Holds(BlockEncoding::Deflate)) text += Format(", %llu deflated", n(info.deflatedBlocks));
  if (format.Holds(BlockEncoding::Lz4)) text += Format(", %llu LZ4", n(info.lz4Blocks));
  text += "\n";
  // IndexAlign is a shift count: 0 means steps of 1 byte, 2 means steps of 4. The shift is defined
  // only for values below 64.
  text += Format("  index align    %u (positions in steps of %llu bytes)\n", h.IndexAlign,
                 1ull << h.IndexAlign);
  text += Format("  file size      %llu bytes (%s), %llu %% of the image\n", n(info.csoBytes),
                 HumanBytes(info.csoBytes).c_str(), percent);
  text += "  index          " + (info.indexOk ? std::string("consistent") : "inconsistent: " + info.indexProblem) + "\n\n";
  return text;
}

namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t Utf8Length(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  std::size_t length = 0;
  unsigned min = 0;
  unsigned code = 0;
  // Reads the length from the lead byte and keeps its payload bits. C0 and C1 could only start
  // overlong forms, and F5 and up would pass U+10FFFF, so they are refused with the stray
  // continuation bytes 80-BF. `min` is the smallest code that needs this length.
  if (c >= 0xC2 && c <= 0xDF) { length = 2; code = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { length = 3; code = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { length = 4; code = c & 0x07; min = 0x10000; }
  else return 0;
  // Must come before the loop, which reads length - 1 bytes beyond i: a sequence cut off by the
  // end of the text is not well formed.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. For E2 86 92 the code goes from 0x2 to 0x86 to 0x2192,
    // the arrow of ResultLine.
    code = code << 6 | (byte(i + k) & 0x3F);
  }
  // Refuses what the lead byte alone cannot rule out: overlong forms (E0 80 80 decodes to 0, below
  // 0x800), codes past U+10FFFF (F4 90 80 80) and encoded surrogates (ED A0 80 decodes to 0xD800).
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

// Returns the text with its quotes, so callers put it into a JSON object as it is and add none of
// their own.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // The loop header does not advance i: the branch for bytes from 0x80 up moves it by one byte or
  // a whole sequence and continues, and the other branches share the ++i at the end.
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n' || c == '\t' || c == '\r') {
      out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      out += Format("\\u%04x", c);
    } else if (c >= 0x80) {
      const std::size_t length = Utf8Length(text, i);
      if (length == 0) {
        out += Format("\\udc%02x", c);
        ++i;
      } else {
        out.append(text, i, length);
        i += length;
      }
      continue;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

namespace {

std::string Lowercased(std::string text) {
  // A second capital marks an abbreviation, which stays as it is: "No such file" becomes "no such
  // file", but "ISO" is left alone. The ASCII comparisons do not depend on the locale.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z')))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

// Builds "PATH: cannot ACTION: reason", without the path part when the error has none. An error
// without an action cannot fill that sentence, so its what() is returned unchanged.
std::string FileErrorWords(const FileError& error) {
  if (error.Action().empty()) return error.what();
  std::string words = (error.Path().empty() ? "" : error.Path() + ": ") + "cannot " + error.Action() + ": " +
                      Lowercased(error.Reason());
  // The hint hangs on a phrase inside the reason's text: if that wording changes where the reason
  // is made, the hint disappears without any error. It is limited to a refused create (EACCES).
  if (error.Action() == "create" && error.Error() == EACCES &&
      error.Reason().find("file itself could be written") != std::string::npos)
    words += "; --keep-partial writes into the existing file instead";
  return words;
}

// Expects a run that failed: Failure::None would reach the last line and be reported as a failure
// of the compression library. Most texts follow the file's name, so they start with a verb or
// "its".
std::string FailureWords(const RunOutcome& outcome, const std::string& destination, bool keepPartial) {
  const std::string block = std::to_string(outcome.failedBlock);
  // The detail in brackets, for the texts that are complete without it; the cases where the detail
  // is the message use outcome.detail directly.
  const std::string detail = outcome.detail.empty() ? "" : " (" + outcome.detail + ")";
  // The format of the image the failure is in: "CSO", "ZSO", "CHD".
  const std::string image = outcome.FailedImage() ? std::string(outcome.FailedImage()->label) : "CSO";
  // Has no default, so a compiler that warns about unhandled enumerators points here when a
  // Failure is added.
  switch (outcome.failure) {
    case Failure::SameFile:
      return "is the destination too; give another destination name or -o DIR (a file is never written over itself)";
    case Failure::NoSize:
      return "is not a file or a disc (a pipe or a device): give the image file itself";
    case Failure::BlockSize:
      return "--block: " + outcome.detail + "; nothing was written";
    case Failure::NothingToCompress:
      return "is smaller than one 2048-byte block: it is no disc image";
    case Failure::TooLarge:
      return "its image is larger than a " + std::string(outcome.to ? outcome.to->label : "CSO") + "'s readers take (" +
             std::to_string(outcome.to ? outcome.to->largestImage : 0) +
             " bytes at most; the largest disc, a PS2 dual-layer DVD, is 8,547,991,552); nothing was written";
    case Failure::NoRoom:
      return outcome.detail + "; nothing was written";
    case Failure::SourceIsIso:
      return "is an ISO image; to make a CSO, ZSO or CHD, use compress";
    case Failure::NotAnImage:
      return "is not a disc image: neither a CSO, a ZSO, a CHD, a CUE sheet nor an ISO image";
    case Failure::RawCdTrack:
      return "is a raw CD track (2352-byte sectors, the .bin of a CUE/BIN set): give its .cue sheet, which names "
             "the set's tracks; nothing was written";
    case Failure::NotCd:
      return "is an image of 2048-byte sectors (a DVD or an ISO), not a CD: it becomes an ISO, not a CUE/BIN set; "
             "nothing was written";
    case Failure::NotOneDataTrack:
      return "is a CD that cannot become an image of 2048-byte sectors: " + outcome.detail +
             "; it can become a CUE/BIN set (--format cue) or a CD CHD (--format chd); nothing was written";
    // The detail is the whole message where there is one; the general words stand in only when it
    // is empty.
    case Failure::NotCso:
      return outcome.detail.empty() ? "its header is damaged, or the file is cut short" : outcome.detail;
    case Failure::ImageChecksum:
      return "every block restores, but the image does not match the SHA-1 the file holds: the file is damaged; "
             "nothing was written";
    case Failure::Unreadable:
      return "is empty or too short to be a CSO, ZSO or CHD image or a CUE sheet";
    case Failure::IndexFull:
      return "its " + image + " image would not fit the index at block " + block;
    case Failure::SourceRead:
      return "ended early at block " + block + ": it may have changed while it was read";
    case Failure::NoMemory:
      return "there is not enough memory to convert it";
    // The ending depends on keepPartial: either it names the destination that holds the blocks
    // before the damage, or it says nothing was written and names the option that would keep them.
    case Failure::DamagedBlock:
      return "damaged at block " + block + detail +
             (keepPartial ? "; the blocks before it were written to " + destination
                          : "; nothing was written (--keep-partial keeps the blocks before it)");
    case Failure::VerifyFailed:
      return "the " + image + " image written does not restore (block " + block + " first); it was not kept";
    case Failure::PipeDestination:
      return "a " + image + " image cannot be written to a pipe or standard output (its index comes first); write it to a file";
    // Both leave the switch for the general text below it.
    case Failure::Codec:
    case Failure::None:
      break;
  }
  return "the compression library failed at block " + block + detail;
}

std::string RefusalWords(Failure refusal) {
  switch (refusal) {
    case Failure::NoSize: return "is not a file or a disc (a pipe or a device)";
    case Failure::Unreadable: return "is empty or too short to be a CSO, ZSO or CHD image or a CUE sheet";
    case Failure::SourceIsIso: return "is an ISO image, not a CSO, ZSO or CHD image or a CUE/BIN set";
    case Failure::NotAnImage: return "is not a CSO, ZSO or CHD image or a CUE/BIN set, nor a disc image";
    case Failure::RawCdTrack: return "is a raw CD track (2352-byte sectors): give its .cue sheet, which names the set's tracks";
    // Every other reason is put down to a damaged or short file, so a new Failure that info or
    // verify can meet needs its own case here.
    default: break;
  }
  return "its header is damaged, or the file is cut short";
}

// `first` and `last` are both part of the range; equal values give the singular form. The path is
// put in unescaped.
std::string DamageLine(const std::string& path, std::uint64_t first, std::uint64_t last,
                       const BlockProblem& problem, std::uint64_t fileBytes) {
  const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  // problem.what describes a single block. For a range of cut-short blocks it is replaced by the
  // one fact they share, where the file ends; for other kinds of problem it stands for the whole
  // range.
  std::string what = problem.what;
  if (first != last && problem.kind == BlockProblem::Kind::CutShort)
    what = Format("cut short, the file ends at byte %llu", n(fileBytes));
  if (first == last) return Format("%s: block %llu: %s", path.c_str(), n(first), what.c_str());
  return Format("%s: blocks %llu-%llu: %s", path.c_str(), n(first), n(last), what.c_str());
}

std::string InfoJson(const std::string& path, const CsoInfo& info) {
  const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  const cso::CsoHeader& h = info.header;
  // The format string leaves the object open: the closing brace comes after index_problem, which
  // is added only when the index is inconsistent.
  return Format(
             "{\"file\": %s, \"format\": \"%s\", \"version\": %u, \"header_size\": %u, \"total_bytes\": %llu, "
             "\"block_size\": %u, \"index_align\": %u, \"blocks\": %llu, \"stored_blocks\": %llu, "
             "\"deflated_blocks\": %llu, \"lz4_blocks\": %llu, \"cso_bytes\": %llu, \"ratio_percent\": %llu, "
             "\"index_ok\": %s",
             JsonString(path).c_str(), std::string(FormatOf(info.format).id).c_str(), h.Version, h.HeaderSize,
             n(h.TotalBytes), h.BlockSize, h.IndexAlign, n(info.blocks), n(info.storedBlocks),
             n(info.deflatedBlocks), n(info.lz4Blocks), n(info.csoBytes),
             h.TotalBytes > 0 ? n(info.csoBytes * 100 / h.TotalBytes) : 0ull, info.indexOk ? "true" : "false") +
         (info.indexOk ? "" : ", \"index_problem\": " + JsonString(info.indexProblem)) + "}\n";
}

namespace {

// A CD's tracks, a line each: "  track 2        AUDIO, 451 frames, pregap 150 (in the file), postgap 0".
std::string TracksText(const std::vector<Track>& tracks) {
  std::string text;
  // The note after the pregap has three states: "(in the file)" when it is stored, "(not in the
  // file)" when it has a length but is not stored, and nothing when it is 0 and not stored.
  for (const Track& track : tracks)
    text += Format("  track %-8d %s, %llu frames, pregap %u%s, postgap %u\n", track.number,
                   std::string(track.Facts().cueMode).c_str(), static_cast<unsigned long long>(track.frames),
                   track.pregap, track.pregap > 0 || track.pregapStored ? (track.pregapStored ? " (in the file)" : " (not in the file)") : "",
                   track.postgap);
  return text;
}

// Returns a whole JSON array, brackets included; no tracks give "[]". An empty `json` marks the
// first track, which takes no comma before it.
std::string TracksJson(const std::vector<Track>& tracks) {
  std::string json;
  for (const Track& track : tracks)
    json += Format("%s{\"track\": %d, \"mode\": %s, \"type\": %s, \"frames\": %llu, \"pregap\": %u, "
                   "\"pregap_in_file\": %s, \"postgap\": %u}",
                   json.empty() ? "" : ", ", track.number, JsonString(std::string(track.Facts().cueMode)).c_str(),
                   JsonString(std::string(track.Facts().chdName)).c_str(), static_cast<unsigned long long>(track.frames),
                   track.pregap, track.pregapStored ? "true" : "false", track.postgap);
  return "[" + json + "]";
}

}  // namespace

std::string InfoText(const std::string& path, const ImageInfo& info) {
  const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  // Must be tested before info.chd: a CUE sheet without CHD facts would otherwise be shown as a
  // CSO.
  if (info.format == ContainerKind::Cue) {
    std::uint64_t frames = 0;
    for (const Track& track : info.tracks) frames += track.frames;
    std::string text = Escaped(path) + "\n";
    text += "  format         CUE/BIN\n";
    text += Format("  tracks         %zu, %llu frames\n", info.tracks.size(), n(frames));
    text += TracksText(info.tracks);
    text += Format("  files size     %llu bytes (%s), the sheet and its track files\n\n", n(info.setBytes),
                   HumanBytes(info.setBytes).c_str());
    return text;
  }
  // Without CHD facts the image is described by info.cso. Past this line info.chd is set and may
  // be dereferenced.
  if (!info.chd) return InfoText(path, info.cso);
  const ChdInfo& c = *info.chd;
  std::string text = Escaped(path) + "\n";
  text += Format("  format         %s\n", std::string(FormatOf(info.format).label).c_str());
  text += Format("  version        %u\n", c.version);
  text += Format("  image size     %llu bytes (%s)\n", n(c.imageBytes), HumanBytes(c.imageBytes).c_str());
  text += Format("  hunk size      %u bytes\n", c.hunkBytes);
  text += Format("  unit size      %u bytes\n", c.unitBytes);
  std::string hunks = Format("  hunks          %llu:", n(c.hunks));
  // Every part starts with ", ", and substr(2) below drops the first one. That is valid because
  // the uncompressed and reference counts are always added, so `parts` is never empty: ", 300
  // zlib, 12 uncompressed, 0 references" loses its leading comma.
  std::string parts;
  for (const ChdInfo::Codec& codec : c.codecs) parts += Format(", %llu %s", n(codec.hunks), codec.name.c_str());
  parts += Format(", %llu uncompressed, %llu references", n(c.storedHunks), n(c.referenceHunks));
  if (c.emptyHunks > 0) parts += Format(", %llu never written", n(c.emptyHunks));
  text += hunks + " " + parts.substr(2) + "\n";
  std::string codecs;
  for (const ChdInfo::Codec& codec : c.codecs) codecs += (codecs.empty() ? "" : " ") + codec.name;
  text += "  codecs         " + (codecs.empty() ? std::string("none") : codecs) + "\n";
  std::string tags;
  // Cuts the spaces that pad a tag: "DVD " shows as "DVD". For a tag of spaces only,
  // find_last_not_of returns npos, npos + 1 wraps to 0, and the result is empty. InfoJson keeps
  // the padding.
  for (const std::string& tag : c.tags)
    tags += (tags.empty() ? "" : ", ") + Escaped(tag.substr(0, tag.find_last_not_of(' ') + 1));
  text += "  metadata       " + (tags.empty() ? std::string("none") : tags) +
          (c.hardDiskOfDvdSectors ? " (a hard disk of 2048-byte sectors, read as the DVD it holds)" : "") + "\n";
  text += Format("  file size      %llu bytes (%s), %llu %% of the image\n", n(c.fileBytes),
                 HumanBytes(c.fileBytes).c_str(), c.imageBytes > 0 ? n(c.fileBytes * 100 / c.imageBytes) : 0ull);
  // One flag covers both checksums, so both lines show a value or both say "none stored".
  text += "  raw SHA-1      " + (c.sha1Stored ? c.rawSha1 : std::string("none stored")) + "\n";
  text += "  overall SHA-1  " + (c.sha1Stored ? c.overallSha1 : std::string("none stored")) + "\n";
  // TracksText returns nothing for an image without tracks; the newline added here is the empty
  // line that ends the block.
  text += TracksText(info.tracks) + "\n";
  return text;
}

// Chooses in the same order as InfoText: CUE sheet, then CSO facts, then CHD. Each kind has its
// own set of keys; a CUE sheet has no version or block counts, for instance.
std::string InfoJson(const std::string& path, const ImageInfo& info) {
  if (info.format == ContainerKind::Cue)
    return Format("{\"file\": %s, \"format\": \"cue\", \"tracks\": %s, \"files_bytes\": %llu}\n",
                  JsonString(path).c_str(), TracksJson(info.tracks).c_str(),
                  static_cast<unsigned long long>(info.setBytes));
  if (!info.chd) return InfoJson(path, info.cso);
  const ChdInfo& c = *info.chd;
  const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  std::string codecs, counts, tags;
  // Fills two lists in one pass: `codecs` becomes an array of names, `counts` the members of an
  // object that maps each name to its number of hunks.
  for (const ChdInfo::Codec& codec : c.codecs) {
    codecs += (codecs.empty() ? "" : ", ") + JsonString(codec.name);
    counts += (counts.empty() ? "" : ", ") + JsonString(codec.name) + Format(": %llu", n(codec.hunks));
  }
  for (const std::string& tag : c.tags) tags += (tags.empty() ? "" : ", ") + JsonString(tag);
  // The arguments must keep the order of the keys in the format string. The tracks member brings
  // its own leading comma and is left out when there are none; its temporary string lives until
  // Format returns.
  return Format("{\"file\": %s, \"format\": \"%s\", \"version\": %u, \"total_bytes\": %llu, \"hunk_size\": %u, "
                "\"unit_size\": %u, \"hunks\": %llu, \"codecs\": [%s], \"codec_hunks\": {%s}, "
                "\"stored_hunks\": %llu, \"reference_hunks\": %llu, \"empty_hunks\": %llu, \"metadata\": [%s], "
                "\"chd_bytes\": %llu, \"ratio_percent\": %llu, \"raw_sha1\": \"%s\", \"overall_sha1\": \"%s\", "
                "\"overall_sha1_ok\": %s%s}\n",
                JsonString(path).c_str(), std::string(FormatOf(info.format).id).c_str(), c.version, n(c.imageBytes),
                c.hunkBytes, c.unitBytes, n(c.hunks), codecs.c_str(), counts.c_str(), n(c.storedHunks),
                n(c.referenceHunks), n(c.emptyHunks), tags.c_str(), n(c.fileBytes),
                c.imageBytes > 0 ? n(c.fileBytes * 100 / c.imageBytes) : 0ull, c.rawSha1.c_str(),
                c.overallSha1.c_str(), c.sha1Stored ? "true" : "null",
                info.tracks.empty() ? "" : (", \"tracks\": " + TracksJson(info.tracks)).c_str());
}

// Meant for a file already found sound: it writes "sound" without looking at report.Sound().
std::string VerifyWords(const VerifyReport& report, bool hashed) {
  const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  if (report.plainImage) {
    std::string words = Format("an uncompressed image of %llu bytes, read whole", n(report.fileBytes));
    // The number is the zero bytes that fill the last block: 5000 bytes leave 904 over, so 2048 -
    // 904 = 1144 are added.
    if (report.fileBytes % 2048 != 0)
      words += Format(" (not whole 2048-byte blocks: compressed, it gains %llu zero bytes, and other checksums)",
                      n(2048 - report.fileBytes % 2048));
    return words;
  }
  const std::string blocks = Format("sound, %llu block%s", n(report.blocks), report.blocks == 1 ? "" : "s");
  // A matching SHA-1 is the stronger proof, so it is tested before `hashed`.
  if (report.whole == WholeImageCheck::Matches) return blocks + ", the image's SHA-1 checked";
  // With the image hashed already, the advice to use --hash or --dat below would be pointless.
  if (hashed) return blocks + ": every block decodes";
  const std::string label(FormatOf(report.format).label);
  return blocks + ": every block decodes; a " + label + " holds no checksum of the image: use --hash or --dat to check its bytes";
}

std::string DigestsText(const ImageDigests& digests, const std::vector<ImageDigests>& tracks) {
  // A CD: each track as its .bin holds it, then the tracks together.
  std::string text;
  // Calls itself for each track with an empty list, so the recursion goes one level deep and each
  // track gets its three checksum lines under its own heading.
  for (std::size_t t = 0; t < tracks.size(); ++t)
    text += Format("  track %zu  %llu bytes\n", t + 1, static_cast<unsigned long long>(tracks[t].bytes)) +
            DigestsText(tracks[t], {});
  // Heads the checksums of the whole, and only where track lines come before them; an image
  // without tracks gets the three bare lines.
  if (!tracks.empty())
    text += Format("  all tracks  %llu bytes\n", static_cast<unsigned long long>(digests.bytes));
  return text + Format("  CRC32  %08x\n  MD5    %s\n  SHA-1  %s\n", digests.crc32, HexOf(digests.md5).c_str(),
                HexOf(digests.sha1).c_str());
}

// Both values go through JsonString, since the words may contain quotes or a file name with any
// bytes.
std::string ErrorJson(const std::string& path, const std::string& words) {
  return "{\"file\": " + JsonString(path) + ", \"error\": " + JsonString(words) + "}\n";
}

std::string VerifyJson(const std::string& path, const VerifyReport& report) {
  const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  std::string json = "{\"file\": " + JsonString(path);
  // A plain image is named "iso" directly, without asking FormatOf about report.format.
  json += Format(", \"format\": \"%s\"", report.plainImage ? "iso" : std::string(FormatOf(report.format).id).c_str());
  json += Format(", \"sound\": %s, \"blocks\": %llu, \"damaged_blocks\": %llu", report.Sound() ? "true" : "false",
                 n(report.blocks), n(report.damagedBlocks));
  json += Format(", \"image_sha1_checked\": %s", report.whole == WholeImageCheck::Matches ? "true" : "false");
  // image_sha1_checked is false both when nothing was compared and when the sums differ; this
  // extra key, present only on a mismatch, tells the two apart.
  if (report.whole == WholeImageCheck::Differs) json += ", \"image_sha1_differs\": true";
  // The checksum keys are left out altogether when no digests were taken, so a reader must test
  // for them.
  if (report.digests)
    json += Format(", \"image_bytes\": %llu, \"crc32\": \"%08x\", \"md5\": \"%s\", \"sha1\": \"%s\"",
                   n(report.digests->bytes), report.digests->crc32, HexOf(report.digests->md5).c_str(),
                   HexOf(report.digests->sha1).c_str());
  if (!report.tracks.empty()) {
    json += ", \"tracks\": [";
    for (std::size_t t = 0; t < report.tracks.size(); ++t) {
      const ImageDigests& d = report.tracks[t];
      // Tracks are numbered by their place in the list, starting at 1, as in DigestsText.
      json += Format("%s{\"track\": %zu, \"bytes\": %llu, \"crc32\": \"%08x\", \"md5\": \"%s\", \"sha1\": \"%s\"}",
                     t == 0 ? "" : ", ", t + 1, n(d.bytes), d.crc32, HexOf(d.md5).c_str(), HexOf(d.sha1).c_str());
    }
    json += "]";
  }
  return json + "}\n";
}

}  // namespace tarvik::cli
