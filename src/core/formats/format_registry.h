// The registry of the compressed-image formats Tarvik knows: each entry
// holds everything about its format (how it is recognised, its names for
// scripts, people and the window, its extension, the rules of its blocks),
// so that nothing outside a format's entry asks which format it is.
//
// CSO v1, CSO v2 and ZSO share one layout (a 24-byte header, an index of
// little-endian 32-bit entries, the blocks) and differ in their magic, their
// version, the header-size value written, which codec an entry's block holds
// and what bit 31 of an entry means. Which one a file is comes from one look
// at its first bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/formats/cso_format.h"

namespace tarvik {

class File;
class ImageWriter;
struct ImageShape;
struct ImageInfo;
struct ImageOpening;
struct IndexLimits;

// Cue: a CUE/BIN set, read as a disc and written by restoring a CD; never
// compressed to, so not among AllFormats().
// Why an image cannot be read at all, whatever its format.
enum class ImageOpenResult {
  Ok,
  ReadError,    // no header, or no index
  FormatError,  // not the format's header, or one the file cannot hold; for a
                // CHD or a CUE sheet, anything that stops it being read
  NoSize,       // a pipe or a character device: nothing to read an index from
};

enum class ContainerKind { Cso1, Cso2, Zso, Chd, Cue };

// What a block's bytes are, once the container's rules have been applied.
enum class BlockEncoding { Stored, Deflate, Lz4 };

// The CSO layout's own rules, which tell CSO v1, CSO v2 and ZSO apart: what
// is written in the header, which codec a block holds and what bit 31 of
// an index entry means.
struct CsoLayoutRules {
  std::uint8_t version;        // written; read: see readsVersion
  std::uint32_t headerSize;    // the header-size field written
  // A block not flagged by bit 31 holds this codec's stream; what bit 31
  // says otherwise:
  BlockEncoding plainEncoding;
  // true: bit 31 means "stored as it is" (CSO v1, ZSO); false: bit 31 means
  // LZ4, and a block is stored when its span is at least the block size
  // (CSO v2).
  bool flagMeansStored;
  // Block sizes written (readers of ZSO and CSO v2 take only 2048).
  std::uint32_t blockSize;
  // The most bytes one block may take, in blocks: two, or one in ZSO (whose
  // loaders decode each block inside one block's room).
  std::uint32_t maxSpanBlocks;
  // Whether the index's last entry may carry bit 31 (CSO v1 files from
  // other writers have one; in the others it is damage).
  bool lastEntryMayBeFlagged;
  // Whether a block exactly a block long is stored whatever its flag (CSO
  // v1, as such files have always been read).
  bool blockLongIsStored;
  // Whether each block is written as the shorter of deflate and LZ4HC
  // (CSO v2) rather than with its plain codec alone.
  bool weighsLz4;
  // The file written ends on a multiple of this many bytes, zeros after the
  // last block (the index still ends where that block does): ZSO, for the
  // PS2 loader and the tool that puts games on the console's hard disk,
  // which take nothing else. 1: the file ends where its last block does.
  std::uint32_t fileMultiple;
  // The header versions read as this format.
  bool (*readsVersion)(std::uint8_t version);

  // Whether blocks of `encoding` occur in its files.
  bool Holds(BlockEncoding encoding) const {
    return encoding == BlockEncoding::Stored || encoding == plainEncoding ||
           (encoding == BlockEncoding::Lz4 && weighsLz4);
  }
};

struct ContainerFormat {
  ContainerKind kind;
  std::string_view id;     // as scripts see it: "cso1", "cso2", "zso"
  std::string_view alias;  // another name --format takes ("cso"), or empty
  std::string_view label;  // as people read it: "CSO", "CSO v2", "ZSO"
  std::string_view extension;  // of its files: ".cso", ".zso"
  // How the closing words of a decompression name it ("CISO", "CISO v2").
  std::string_view runName;
  // Where the window offers it: its compression mode at this place in the
  // mode list, its decompression mode right after; -1: not in the window.
  int windowPlace;
  // Its files' first bytes; none (zeros) for a format told by its text.
  std::array<std::uint8_t, 4> magic;
  // The CSO layout's rules, for a format of that layout; null otherwise.
  const CsoLayoutRules* cso;
  // Its reader: opens a file whose first bytes name this format.
  ImageOpening (*open)(File& file);
  // What info shows of such a file.
  ImageInfo (*describe)(File& file);
  // Its writer, for an image of `shape` at `level` 1-9; null for a format
  // no compression writes.
  std::unique_ptr<ImageWriter> (*makeWriter)(const ContainerFormat& format, File& file, const ImageShape& shape,
                                             int level, const IndexLimits& limits);
  // The largest image its readers take, in bytes; 0: as large as its layout
  // holds. A larger image is refused before anything is written.
  std::uint64_t largestImage = 0;

  // Whether blocks of `encoding` occur in its files (of the CSO layout).
  bool Holds(BlockEncoding encoding) const { return cso && cso->Holds(encoding); }
};

// Every format, the default (what is written unless another is asked for)
// first.
std::span<const ContainerFormat* const> AllFormats();
const ContainerFormat& DefaultFormat();

const ContainerFormat& FormatOf(ContainerKind kind);

// The container a header belongs to, from its magic and version (CISO with
// version 0 or 1 is CSO v1, with version 2 CSO v2; ZISO is ZSO). Nothing for
// any other magic or version.
std::optional<ContainerKind> FormatOfHeader(const cso::CsoHeader& header);

// The format whose files start with `magic`, whatever follows (the first
// such in AllFormats()); nothing for a magic no format has.
const ContainerFormat* FormatOfMagic(const std::array<std::uint8_t, 4>& magic);

// The container named by `id` or its alias ("cso", "cso1", "cso2", "zso"), if any.
std::optional<ContainerKind> FormatNamed(std::string_view id);

// The format `file` is read in: the one its first bytes name, CUE/BIN for a
// CUE sheet's text, CSO (whose rules refuse it) for anything else.
const ContainerFormat& FormatOfFile(const File& file);

// The extensions of every format's files, each once, in the registry's
// order and separated by `separator`: ".cso .zso".
std::string FormatExtensions(std::string_view separator);

// The first format whose extension `path` ends with (in any case); nothing
// for a name no format has.
const ContainerFormat* FormatNamedBy(std::string_view path);

// The format a destination named `path` is written in: the one its name
// says, the default otherwise.
const ContainerFormat& FormatForName(std::string_view path);

// Which codec block i's bytes hold, from its entry's bit 31 and, for CSO
// v2, its span.
inline BlockEncoding EncodingOf(const ContainerFormat& format, bool flag, std::uint64_t span,
                                std::uint32_t blockSize) {
  const CsoLayoutRules& rules = *format.cso;
  if (rules.flagMeansStored) return flag ? BlockEncoding::Stored : rules.plainEncoding;
  if (span >= blockSize) return BlockEncoding::Stored;
  return flag ? BlockEncoding::Lz4 : rules.plainEncoding;
}

}  // namespace tarvik
