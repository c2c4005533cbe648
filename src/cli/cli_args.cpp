/*
 * Turns the words of a command line into one Arguments value, or throws UsageError with the text
 * to show. Combined short options are split first, then the command is settled, because which
 * options are accepted depends on it. A single loop then sorts the words into paths and options,
 * handing each option to TakeOption, which may also consume the word after it. Checks between
 * options come last, so the order in which they were typed does not matter to them. There too the
 * format and block size are filled in, from --cd and --zstd first and from the --for profile
 * after, before the two are checked against each other.
 */
#include "cli/cli_args.h"

#include <charconv>
#include <filesystem>

#include "core/formats/image_writer.h"

namespace tarvik::cli {

// One literal, joined from its lines by the compiler, and not generated from the parser: an option
// added to TakeOption must be described here by hand. If the option takes its value as a separate
// word, it also belongs in the list in CommandWordAfterOptions, and a valueless letter that is to
// combine with others belongs in the set in SplitShortOptions.
const char* const kUsageText =
    "Usage: tarvik-cli compress [OPTIONS] FILE... [-o DIR]\n"
    "       tarvik-cli compress [OPTIONS] SOURCE DEST.cso|DEST.zso|DEST.chd\n"
    "       tarvik-cli decompress [OPTIONS] FILE... [-o DIR]\n"
    "       tarvik-cli decompress [OPTIONS] SOURCE.cso|SOURCE.zso|SOURCE.chd DEST.iso\n"
    "       tarvik-cli [-z|-d] [OPTIONS] FILE...\n"
    "       tarvik-cli info [--json] FILE|FOLDER...\n"
    "       tarvik-cli verify [--hash] [--dat LIST]... [--json] [OPTIONS] FILE|FOLDER...\n"
    "       tarvik-cli --help | --version\n"
    "\n"
    "Converts disc images between ISO, CSO, ZSO and CHD (block-compressed, 2048-byte\n"
    "blocks; CSO deflates each block, ZSO packs it with LZ4, which reads faster;\n"
    "CHD packs each with lzma or zlib, stores repeated sectors once and holds the\n"
    "image's SHA-1: the smallest, for emulators). Reads CD images too: CUE/BIN\n"
    "sets and CD-mode CHDs, restored as CUE/BIN sets, made into CD CHDs (with the\n"
    "SHA-1s chdman gives the same set) or, for a CD of one data track, converted\n"
    "to any of the others. Converts the images inside zip, 7z and RAR archives\n"
    "without unpacking them first.\n"
    "\n"
    "Who reads what:\n"
    "  reader                          CSO   ZSO   CSO v2                    CHD\n"
    "  PPSSPP (PSP emulator)           yes   no    no                        yes\n"
    "  PCSX2 (PS2 emulator)            yes   yes   no                        yes\n"
    "  Open PS2 Loader                 no    yes   no                        no\n"
    "  PSP custom firmware             yes   yes   ARK and Adrenaline only   no\n"
    "\n"
    "Commands:\n"
    "  compress        ISO images (or folders of .iso and .cue files) to CSO, ZSO or\n"
    "                  CHD; a compressed image or a CD (a .cue, a CD CHD) as source\n"
    "                  is converted straight, with no ISO between: a CD of raw\n"
    "                  sectors or several tracks becomes a CD CHD, a CD of one data\n"
    "                  track any format\n"
    "  decompress      CSO, ZSO and CHD images and CUE/BIN sets (or folders of\n"
    "                  them) back to ISO; a CD to a CUE/BIN set with --format cue\n"
    "  info            show the format, header, block counts, sizes and index of\n"
    "                  images, and the game ID and title the disc holds (a PS2\n"
    "                  disc's boot file, a PSP disc's UMD_DATA.BIN and PARAM.SFO),\n"
    "                  read from the blocks of its directory alone\n"
    "  verify          restore every block of images without writing; list damaged\n"
    "                  blocks. That every block decodes is all a CSO or ZSO can\n"
    "                  prove: they hold no checksum of the image (a CHD's SHA-1 is\n"
    "                  checked); --hash gives the image's own checksums, --dat\n"
    "                  looks them up in a disc list (a CD's track by track). A\n"
    "                  FOLDER is searched with its subfolders for every image (.iso,\n"
    "                  .cso, .ciso, .zso, .chd, .cue)\n"
    "\n"
    "Options (before or after the command word, if any):\n"
    "  --format F      compress: cso (the default), zso, chd, or cso2 (CSO v2: each\n"
    "                  block the shorter of deflate and LZ4HC; few readers take it);\n"
    "                  without it a DEST ending in .zso is ZSO, in .chd CHD.\n"
    "                  decompress: cue restores a CD (a CD CHD or a CUE/BIN set) as\n"
    "                  a CUE/BIN set, a .bin a track as dumps lay it out; without\n"
    "                  it a DEST ending in .cue is one, and a CD of one data track\n"
    "                  becomes an ISO\n"
    "  --level N, -N   compress: from 1 (fast) to 9 (small); default 9. CSO: zlib's\n"
    "                  deflate level. ZSO: 1 plain LZ4; 2, 3, 4 LZ4HC 2, 3, 4;\n"
    "                  5, 6, 7 LZ4HC 6, 8, 9; 8 LZ4HC 10; 9 LZ4HC 12 (never larger\n"
    "                  than 9). CSO v2: deflate at the level against LZ4HC 9.\n"
    "                  CHD: 1-4 zlib alone (zlib 1, 3, 6, 9); 5-9 each sector the\n"
    "                  smaller of zlib 9 and lzma (presets 0, 2, 4, 6, 5). CD CHD:\n"
    "                  audio in FLAC at every level; 1-3 sectors in deflate\n"
    "                  (cdzl: 1, 3, 6); 4-9 the smaller of deflate and lzma\n"
    "                  (cdlz: presets 1 to 6)\n"
    "  --cd            compress: an ISO (or an image of 2048-byte sectors) as a CD\n"
    "                  CHD of one MODE1 track, as chdman createcd makes it, in\n"
    "                  place of a DVD CHD, the right CHD for an ISO; implies\n"
    "                  --format chd\n"
    "  --for READER    compress: files for one reader, in the format and block size\n"
    "                  it plays best, said in one line: psp (CSO, 2 KiB blocks: the\n"
    "                  console's firmware; the default), ppsspp (CHD, 2 KiB hunks),\n"
    "                  pcsx2 (CHD, 16 KiB hunks: smaller than 2 KiB ones, and each\n"
    "                  restored faster than the PS2's drive reads a sector), opl\n"
    "                  (ZSO, 2 KiB, ends on whole blocks: Open PS2 Loader).\n"
    "                  --format and --block given too win; one the reader cannot\n"
    "                  play is warned of\n"
    "  --block N       compress: blocks of N bytes (or NK KiB) in place of 2048: CSO\n"
    "                  and CSO v2 a power of two up to 64K, CHD hunks a multiple of\n"
    "                  2048 up to 64K (a CD CHD: as many 8-frame groups of 19584\n"
    "                  bytes as fit, at least one); ZSO 2048 alone. Larger blocks\n"
    "                  pack smaller, but only emulators read them (PPSSPP and\n"
    "                  PCSX2), not the PSP nor the PS2 loader, and each sector read\n"
    "                  costs a block\n"
    "  --zstd          compress: CHD hunks in zstd (a CD's sectors in cdzs, its\n"
    "                  audio still in FLAC), which decode in about 0.4 of lzma's\n"
    "                  CPU time, at about its size; read by newer emulators only\n"
    "                  (PPSSPP and PCSX2 since 2024), not by chdman 0.251 nor by\n"
    "                  older front ends; implies --format chd\n"
    "  --no-m3u        compress: a batch that writes CHDs of a game's discs (names\n"
    "                  ending in \"(Disc 1)\", \"(Disc 2)\", ...) also writes NAME.m3u\n"
    "                  listing them, as emulators load a game of several discs;\n"
    "                  this leaves it out\n"
    "  --threads N, -T N  worker threads; default (and 0): one per core this process\n"
    "                  may use\n"
    "  -o PATH         with one source, its destination file (unless PATH is an\n"
    "                  existing folder or ends in /); otherwise the folder each\n"
    "                  destination is written into (default: beside its source)\n"
    "  -r              folders: take the images in subfolders too, keeping the tree under -o DIR\n"
    "  -c, --stdout    decompress: write the ISO image to standard output (also DEST '-')\n"
    "  -f, --force     replace existing destinations (otherwise asked, or skipped in a batch,\n"
    "                  which then exits 1); verify --m3u: replace playlists of your own\n"
    "  --skip-existing a batch skips existing destinations and still exits 0\n"
    "  -z, -d          compress, decompress: in place of the command word, as gzip\n"
    "  -k, --keep      accepted, as gzip: sources are always kept (unless --rm)\n"
    "  --rm            remove each source once its destination is complete and\n"
    "                  restores to the source's exact image (checked by SHA-1,\n"
    "                  reading the destination back), with the destination and\n"
    "                  its folder synced to the disk first; a source padded to\n"
    "                  whole blocks, a link, a device, or one that changed while\n"
    "                  it was converted is kept\n"
    "  --sync          put each destination on the disk (fsync of the file, then of\n"
    "                  its folder) before its run ends; a destination that replaces\n"
    "                  a file always is\n"
    "  --keep-partial  keep what was written when a run stops or fails\n"
    "  --verify        compress: restore the written file before it is put in place\n"
    "  --json          info, verify: one JSON object per file, one per line\n"
    "                  (\"format\": cso1, cso2, zso or chd)\n"
    "  --hash          verify: the CRC32, MD5 and SHA-1 of the image each file holds,\n"
    "                  taken as its blocks are restored; an ISO image is read and\n"
    "                  hashed as it is. compress, decompress: the same of the image\n"
    "                  read or written, taken in the run's one pass\n"
    "  --dat LIST      verify: look each image up by size and checksums in a disc\n"
    "                  list (a Logiqx XML or clrmamepro .dat, or a .zip, .7z or\n"
    "                  .rar holding some; repeatable): \"matches: GAME (ROM)\",\n"
    "                  \"differs from GAME: not the good dump\" (also an image whose\n"
    "                  disc ID is a serial the list gives the game, whatever its\n"
    "                  name) or \"not in the list\" (with the disc's game ID and\n"
    "                  title); then\n"
    "                  each list's summary: \"LIST: 812 of 1,204 games, 3 bad dumps,\n"
    "                  389 missing; 14 files in no list\". Exit 0 only when every image\n"
    "                  matches and none is bad: missing games alone do not fail it.\n"
    "                  Images are checked side by side on every core. What a check\n"
    "                  proves is kept in $XDG_CACHE_HOME/tarvik/checked (~/.cache):\n"
    "                  an image whose files have the same device, inode, size and\n"
    "                  modification time is not read again (touch it, or --no-cache)\n"
    "  --no-cache      verify --dat: read every image again (what it proves is kept)\n"
    "  --missing FILE  verify --dat: write the games no image matches (missing, or\n"
    "                  held only as a bad dump) to FILE, a Logiqx .dat with the\n"
    "                  list's header (with several lists, FILE (LIST).dat for each)\n"
    "  --rename        verify --dat: give each matched image its game's name from the\n"
    "                  list, with its own extension (a CUE/BIN set whole, its\n"
    "                  sheet's FILE lines rewritten), in its own folder, never over\n"
    "                  an existing file; one line a rename: renamed 'OLD' 'NEW'\n"
    "  -n, --dry-run   with --rename: say what would be renamed, rename nothing\n"
    "  --m3u           verify --dat: NAME.m3u beside the matched discs of a game of\n"
    "                  several (NAME (Disc 1), (Disc 2), ...)\n"
    "  -v, --verbose   the runs' log lines and closing texts, as well as the progress line\n"
    "  -q, --quiet     print failures only\n"
    "  --              ends the options; later arguments are paths\n"
    "  Short options combine: -rf is -r -f.\n"
    "  -h, --help      this text\n"
    "  --version       the program's version\n"
    "\n"
    "Without a command word (or -z, -d), each FILE converts the way its content\n"
    "asks, as in the window with files opened: a compressed image is\n"
    "decompressed to ISO, anything else compressed (--format, default CSO); a\n"
    "compressed image is converted instead when a DEST name asks for a\n"
    "compressed format. Two FILEs of which the second does not exist yet and is\n"
    "named as an image (.iso .cso .zso .chd .cue) are SOURCE and DEST.\n"
    "With one SOURCE and one DEST name, DEST is the destination (unless it is an\n"
    "existing image of the kind converted: then both are sources). Otherwise each\n"
    "FILE converts under its own name with the other extension; a folder takes the\n"
    ".iso and .cue (compress) or .cso, .zso, .chd and .cue (decompress) files in\n"
    "it. A compressed source is recognised by its content, whatever its name;\n"
    "compressed again into its own extension it needs -o DIR or a DEST name (it is\n"
    "never written over itself).\n"
    "A zip, 7z or RAR archive is a source like the images in it: an ISO is\n"
    "converted from the archive's stream, with nothing written but the destination;\n"
    "a CSO, ZSO or CHD is unpacked once beside its destination and removed after.\n"
    "An archive of several images is a batch (ARCHIVE/NAME each, written after\n"
    "the inner image's name); its other files, archives inside it, links and names\n"
    "that climb out of its folder are passed over. A folder's archives are taken too.\n"
    "verify --hash and --dat read an ISO inside an archive from its stream too.\n"
    "Standard input cannot be a source: an image's size must be known before its\n"
    "first block is written.\n"
    "A CUE sheet is read as it is written: keywords in any case, a last line\n"
    "without a line end. chdman drops such a last line and misreads keywords in\n"
    "lower case, so for such a sheet its CHD differs from Tarvik's.\n"
    "Ctrl-C stops after the current block (so do SIGTERM and SIGHUP). A source whose\n"
    "size is not a multiple of 2048 bytes gets zero bytes at its end to fill its\n"
    "last block; the result line says how many. Exit status: 0 completed, 1 a file\n"
    "failed (or a batch skipped files without -f or --skip-existing), 2 usage error,\n"
    "130 interrupted (Ctrl-C), 143 terminated, 129 hung up.\n";

namespace {

// Takes exactly one digit, so "0", "10", "05" and an empty value all throw. Both spellings,
// --level N and -N, end here and share the message.
std::int32_t ParseLevel(const std::string& text) {
  if (text.size() == 1 && text[0] >= '1' && text[0] <= '9') return text[0] - '0';
  throw UsageError{"level must be a number from 1 to 9, not '" + text + "'"};
}

// Bytes, or KiB with a K ("16k").
std::uint32_t ParseBlockBytes(const std::string& text) {
  // from_chars reads digits and stops at the first other character, with no sign or leading space
  // accepted. For "16k" it leaves 16 in number and stop on the 'k'.
  std::uint32_t number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  // The K must be the last character: "16k" passes, while "16kb" leaves two characters and is
  // refused below. Testing the position first also keeps *stop from being read when stop is
  // already at the end.
  const bool kib = stop + 1 == end && (*stop == 'k' || *stop == 'K');
  // The limit is checked in the unit given, before the multiplication, so that cannot overflow:
  // "64K" is 64 and passes, "65K" does not, and plain 65536 is the largest byte count. Zero is
  // refused because ParseArguments reads a blockBytes of 0 as no size chosen. Whether the size
  // suits the format is not known yet and is checked there.
  if (error != std::errc{} || text.empty() || (stop != end && !kib) || number == 0 || number > (kib ? 64u : 65536u))
    throw UsageError{"--block takes a size in bytes (or KiB with K) up to 64K, not '" + text + "'"};
  return kib ? number * 1024 : number;
}

// 0 is every core the process may use, as xz and zstd take -T0.
unsigned ParseThreads(const std::string& text) {
  // The whole word must be a number: "4x" stops early, "-1" and an empty value give an error, and
  // a number too large for unsigned is reported by from_chars as out of range. A 0 is handed on as
  // it is, not turned into a core count here.
  unsigned threads = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, threads);
  if (error != std::errc{} || stop != end || text.empty() || threads > 1024)
    throw UsageError{"threads must be a number from 0 (every core) to 1024, not '" + text + "'"};
  return threads;
}

// The match is exact and in lower case. Auto, Help and Version have no word here; ParseArguments
// sets them by other means. An empty result means the word may still be a path.
std::optional<Command> CommandNamed(const std::string& word) {
  if (word == "compress") return Command::Compress;
  if (word == "decompress") return Command::Decompress;
  if (word == "info") return Command::Info;
  if (word == "verify") return Command::Verify;
  return std::nullopt;
}

// Reads one option at args[i] (moving i past a value it takes); false when
// `arg` is not an option this command has.
bool TakeOption(Arguments& parsed, const std::vector<std::string>& args, std::size_t& i) {
  // A reference to the element, not to the position: when value() moves i on, arg still names the
  // option.
  const std::string& arg = args[i];
  // The command must be final before the first call, since the same word can be right for one
  // command and unknown to another: --json is taken for info and verify but refused for compress.
  const Command c = parsed.command;
  const bool converts = c == Command::Compress || c == Command::Decompress || c == Command::Auto;
  // Options of compression also serve a command line that may compress.
  const bool compresses = c == Command::Compress || c == Command::Auto;
  // Gives the option's value from either spelling. "--level=5" yields "5" and leaves i alone;
  // "--level 5" yields the next word and moves i onto it, so that the caller's loop does not read
  // it again as a path. The next word is taken whatever it looks like, even with a dash in front,
  // and a missing one throws. Call it once per option, as each call in the second form moves i.
  auto value = [&](const char* name) -> std::string {
    const std::string prefix = std::string(name) + "=";
    if (arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size());
    if (i + 1 >= args.size()) throw UsageError{std::string(name) + " needs a value"};
    return args[++i];
  };
  // True for the bare name or the name followed by '=', so "--block=4096" matches --block but
  // "--blocks" does not.
  auto is = [&](const char* name) { return arg == name || arg.rfind(std::string(name) + "=", 0) == 0; };
  if (arg == "-v" || arg == "--verbose") {
    // Verbose and quiet share one field, so the later of -v and -q wins. Both are taken for each
    // command.
    parsed.verbosity = Verbosity::Verbose;
  } else if (arg == "-q" || arg == "--quiet") {
    parsed.verbosity = Verbosity::Quiet;
  } else if ((converts || c == Command::Verify) && is("--threads")) {
    parsed.threads = ParseThreads(value("--threads"));
  } else if ((converts || c == Command::Verify) && arg.rfind("-T", 0) == 0) {  // as xz and zstd: -T N, -TN
    // The number may be attached or stand alone: "-T4" passes "4", and "-T" alone takes the next
    // word. There is no '=' form for the short name: "-T=4" passes "=4", which ParseThreads
    // refuses.
    parsed.threads = ParseThreads(arg.size() > 2 ? arg.substr(2) : value("-T"));
  } else if (converts && (arg == "-k" || arg == "--keep")) {
    // gzip's "keep the source": sources are always kept.
  } else if ((c == Command::Decompress && (arg == "-d" || arg == "--decompress")) ||
             (c == Command::Compress && (arg == "-z" || arg == "--compress"))) {
    // gzip's command letters, where they name the command already chosen.
  } else if (converts && arg == "--rm") {
    parsed.removeSource = true;
  } else if (converts && arg == "--sync") {
    parsed.sync = true;
  } else if (converts && arg == "--skip-existing") {
    parsed.skipExisting = true;
  } else if (compresses && is("--level")) {
    parsed.level = ParseLevel(value("--level"));
  } else if (compresses && arg.size() == 2 && arg[1] >= '0' && arg[1] <= '9') {
    // The branch lets '0' in on purpose of the message: "-0" reaches ParseLevel and is told the
    // range, where it would otherwise be called an unknown option. The dash itself is not tested,
    // since ParseArguments sends only words that begin with one.
    parsed.level = ParseLevel(arg.substr(1));
  } else if ((converts || c == Command::Verify) && (arg == "-f" || arg == "--force")) {  // verify: playlists
    parsed.force = true;
  } else if (converts && arg == "--keep-partial") {
    parsed.keepPartial = true;
  } else if (converts && (arg == "-c" || arg == "--stdout")) {
    parsed.toStdout = true;
  } else if (converts && (arg == "-r" || arg == "--recursive")) {
    parsed.recursive = true;
  } else if (converts && (arg == "-o" || is("--output"))) {
    // The short form takes the next word only; "-oDIR" matches no branch and ends as an unknown
    // option. Whether the path is a file or a folder is not decided here.
    parsed.outDir = arg == "-o" ? value("-o") : value("--output");
  } else if ((compresses || c == Command::Decompress) && is("--format")) {
    const std::string name = value("--format");
    // A CUE/BIN set is what a CD is restored to, never compressed to.
    if (name == "cue") {
      if (c == Command::Compress) throw UsageError{"--format cue restores a CD: use decompress (or -d), not compress"};
      // Kept in a flag of its own, with format left as it was, because cue is not a container
      // format to write by compression. Returning here also keeps the name from FormatNamed and
      // from the refusal for decompress below, which accepts cue and no other name.
      parsed.cueSet = true;
      return true;
    }
    if (c == Command::Decompress) throw UsageError{"decompress takes --format cue only (a CD as a CUE/BIN set)"};
    parsed.format = FormatNamed(name);
    // "cso1" is refused by name, whatever FormatNamed makes of it: the help offers it only as a
    // value in the --json output, and cso is the spelling for this option.
    if (!parsed.format || name == "cso1")
      throw UsageError{"format must be cso, zso, chd, cso2 or cue, not '" + name + "'"};
  } else if (compresses && arg == "--cd") {
    parsed.cdChd = true;
  } else if (compresses && is("--for")) {
    const std::string name = value("--for");
    parsed.profile = ProfileNamed(name);
    if (!parsed.profile) {
      std::string names;
      // The names come from the profile table, so the message follows when a profile is added. The
      // separator goes in front of each name but the first.
      for (const ReaderProfile& profile : ReaderProfiles()) names += (names.empty() ? "" : ", ") + std::string(profile.name);
      throw UsageError{"--for takes " + names + ", not '" + name + "'"};
    }
  } else if (compresses && is("--block")) {
    parsed.blockBytes = ParseBlockBytes(value("--block"));
  } else if (compresses && arg == "--zstd") {
    parsed.zstd = true;
  } else if (compresses && arg == "--no-m3u") {
    // Clears the flag for compress. The --m3u of verify is a separate request and sets listDiscs
    // instead.
    parsed.m3u = false;
  } else if (compresses && arg == "--verify") {
    parsed.verify = true;
  } else if ((c == Command::Info || c == Command::Verify) && arg == "--json") {
    parsed.json = true;
  } else if ((converts || c == Command::Verify) && arg == "--hash") {
    parsed.hash = true;
  } else if (c == Command::Verify && is("--dat")) {
    // Repeated options add up in the order given, unlike the other valued options, where the last
    // one replaces those before it.
    parsed.dats.push_back(value("--dat"));
  } else if (c == Command::Verify && is("--missing")) {
    parsed.missingDat = value("--missing");
  } else if (c == Command::Verify && arg == "--no-cache") {
    parsed.useCache = false;
  } else if (c == Command::Verify && arg == "--rename") {
    parsed.rename = true;
  } else if (c == Command::Verify && (arg == "-n" || arg == "--dry-run")) {
    parsed.dryRun = true;
  } else if (c == Command::Verify && arg == "--m3u") {
    parsed.listDiscs = true;
  } else {
    // Reached both for words no command knows and for options that belong to another command. The
    // caller reports the two alike, as unknown.
    return false;
  }
  return true;
}

// Where the command word stands when options come first: the first word
// that is no option nor an option's value; args.size() when that word is no
// command (a file, without a command word).
std::size_t CommandWordAfterOptions(const std::vector<std::string>& args) {
  // Looks no further than the first plain word. In "-q game.iso verify" that word is game.iso, so
  // the result is args.size() and "verify" is later read as a path.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    // A lone "-" is a plain word here, not an option, just as the main loop takes it for a path.
    if (arg.size() > 1 && arg[0] == '-') {
      // Steps over a value given as its own word, which would otherwise pass for the first plain
      // word. In "--level 9 compress a.iso" the match moves i from 0 to 1, the loop moves it to 2,
      // and "compress" is found. The "--level=9" form matches nothing in the list and rightly
      // takes up one word. An option at the very end moves i to args.size(), which just ends the
      // loop.
      for (const char* valued : {"-o", "--output", "-T", "--threads", "--level", "--format", "--dat", "--block", "--for", "--missing"})
        if (arg == valued) ++i;
      continue;
    }
    return CommandNamed(arg) ? i : args.size();
  }
  return args.size();
}

}  // namespace

// Short options given together ("-rf") as one word each ("-r", "-f"). Only
// letters of options that take no value, and one level digit, combine.
static std::vector<std::string> SplitShortOptions(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  // Words after "--" are paths, so a file named "-rf" must come through whole.
  bool optionsEnded = false;
  for (const std::string& arg : args) {
    if (arg == "--") optionsEnded = true;
    // One character outside the set keeps the whole word as it is, which is how "-T4" survives
    // with its number. The set has no 0, so "-10" also stays whole and is later refused as unknown
    // instead of being read as level 1 followed by a 0.
    const bool combined = !optionsEnded && arg.size() > 2 && arg[0] == '-' && arg[1] != '-' &&
                          arg.find_first_not_of("rfvqckdz123456789", 1) == std::string::npos;
    if (!combined) {
      out.push_back(arg);
      continue;
    }
    // Each letter gets its own dash and keeps its place: "-rf9" becomes "-r", "-f", "-9".
    for (std::size_t k = 1; k < arg.size(); ++k) out.push_back(std::string("-") + arg[k]);
  }
  return out;
}

// Throws UsageError on the first thing wrong. What it returns holds at least one path, except when
// help or the version was asked for; those return early, without the checks at the end.
Arguments ParseArguments(const std::vector<std::string>& given) {
  const std::vector<std::string> args = SplitShortOptions(given);
  Arguments parsed;
  if (args.empty()) throw UsageError{"missing command (compress, decompress, info or verify)"};
  // Returns the Arguments untouched, so what happens here rests on the default that the type gives
  // to command.
  if (args[0] == "--help" || args[0] == "-h") return parsed;
  // Recognised as the first word only; TakeOption does not know it, so anywhere later it is an
  // unknown option.
  if (args[0] == "--version") {
    parsed.command = Command::Version;
    return parsed;
  }
  // As gzip: -d (decompress) or -z (compress) in place of the command word;
  // without either, each FILE converts the way its content asks.
  std::size_t first = 1;
  // Zero can stand for "nothing to skip" because a word found by CommandWordAfterOptions is at 1
  // or later: the first word has already failed CommandNamed by then.
  std::size_t commandAt = 0;  // where the command word stands
  if (const std::optional<Command> named = CommandNamed(args[0])) {
    parsed.command = *named;
  } else if (const std::size_t at = CommandWordAfterOptions(args); at < args.size()) {
    // Options before the command word ("-q verify FILE"): theirs too.
    parsed.command = *CommandNamed(args[at]);
    // The options in front of the command word are read from the start, now that the command they
    // belong to is known. For "-q verify a.iso" commandAt is 1: the loop takes -q, passes over
    // "verify" and stores a.iso.
    first = 0;
    commandAt = at;
  } else {
    // No command word was found, so args[0] is itself an option or a path and must not be skipped.
    first = 0;
    parsed.command = Command::Auto;
    for (const std::string& arg : args) {
      if (arg == "--") break;
      // The first of the letters decides and the search stops there. TakeOption then accepts the
      // same letter as a repetition of the command, but not the opposite one: "-d -z a.iso"
      // becomes a decompress and fails on -z as an unknown option.
      if (arg == "-d" || arg == "--decompress") parsed.command = Command::Decompress;
      else if (arg == "-z" || arg == "--compress") parsed.command = Command::Compress;
      else continue;
      break;
    }
    // A mistyped command word is not taken for a file name.
    std::error_code ignored;
    // Only a first word that cannot easily be a path is refused: no dash, no '.' or '/', and
    // nothing of that name on the disk. So "verfy" throws, while "verfy.iso", "./verfy" or an
    // existing file named "verfy" goes on as a path. The error_code form makes a failed lookup
    // count as not existing, where the other form would throw a filesystem error past the usage
    // message.
    if (parsed.command == Command::Auto && !args[0].empty() && args[0][0] != '-' && args[0].find_first_of("./") == std::string::npos &&
        !std::filesystem::exists(args[0], ignored))
      throw UsageError{"unknown command '" + args[0] + "' (compress, decompress, info, verify, or image files)"};
  }

  bool optionsEnded = false;
  // TakeOption gets i by reference and may move it onto a value, so the loop must go by index.
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (commandAt > 0 && i == commandAt) continue;
    // A lone "-" is a path, as decompress takes it as DEST for standard output, and an empty word
    // is stored too. After "--" everything is a path, whatever it begins with.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      parsed.paths.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      // Help asked for anywhere before "--" wins over the missing path and the conflicts checked
      // below, though an option already found wrong earlier in the line has thrown by now.
      parsed.command = Command::Help;
      return parsed;
    } else if (!TakeOption(parsed, args, i)) {
      throw UsageError{"unknown option '" + arg + "'"};
    }
  }
  if (parsed.paths.empty()) throw UsageError{"missing path: give at least one FILE"};
  // Checked after the loop, so --rename may stand before its --dat. When several of the three are
  // given without a list, the message names one: --missing first, then --rename, then --m3u.
  if ((!parsed.missingDat.empty() || parsed.rename || parsed.listDiscs) && parsed.dats.empty())
    throw UsageError{std::string(!parsed.missingDat.empty() ? "--missing" : parsed.rename ? "--rename" : "--m3u") +
                     " goes with --dat LIST: the games are the list's"};
  // Since --rename has just been shown to have a list, -n that passes here has one too.
  if (parsed.dryRun && !parsed.rename) throw UsageError{"-n shows what --rename would do: it goes with --rename"};
  if (parsed.removeSource && parsed.toStdout) throw UsageError{"--rm needs a destination file, not standard output"};
  if (parsed.cueSet && parsed.toStdout)
    throw UsageError{"--format cue writes a sheet and its track files, which cannot go to standard output"};
  // Both options ask for a CHD, so they may be combined: --cd sets the format and --zstd then
  // finds it already right. With --format zso either of them throws.
  for (const auto& [asked, option] : {std::pair{parsed.cdChd, "--cd"}, std::pair{parsed.zstd, "--zstd"}}) {
    if (!asked) continue;
    if (parsed.format && *parsed.format != ContainerKind::Chd)
      throw UsageError{std::string(option) + " writes a CHD: it goes with --format chd, not another format"};
    // Must be set before the profile is applied, as the profile fills only an empty format. "--cd
    // --for opl" therefore stays a CHD and does not turn into the reader's ZSO.
    parsed.format = ContainerKind::Chd;
  }
  // A profile picks what the options given do not.
  if (parsed.profile) {
    if (!parsed.format) parsed.format = parsed.profile->format;
    // The profile's block size is meant for the profile's own format, so it is left out when
    // another was chosen. By the sizes in the help, "--for pcsx2" gives CHD with 16384 bytes,
    // while "--for pcsx2 --format cso" leaves blockBytes at 0. The format can be dereferenced here
    // because the line above has filled it if it was empty.
    if (parsed.blockBytes == 0 && *parsed.format == parsed.profile->format) parsed.blockBytes = parsed.profile->blockBytes;
  }
  // Comes last because both values may have been filled in just above. Without a format, as in
  // "--block 4096 a.iso", there is nothing to check against and the size is returned unchecked by
  // this function.
  if (parsed.blockBytes != 0 && parsed.format) {
    // An empty answer means the format takes the size; otherwise the answer is the reason and goes
    // into the message as it is.
    if (const std::string why = WhyNotBlockBytes(FormatOf(*parsed.format), parsed.blockBytes); !why.empty())
      throw UsageError{"--block " + std::to_string(parsed.blockBytes) + ": " + why};
  }
  return parsed;
}

}  // namespace tarvik::cli
