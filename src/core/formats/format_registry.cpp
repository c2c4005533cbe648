/*
 * Finds a format's entry by kind, header, magic, name, extension or the file itself, and opens or
 * writes images through the function pointers that entry holds. The lookups walk kFormats in
 * order, so the first match wins where entries share a value. CUE/BIN stands outside that table
 * and is reached by its kind or by a sheet's text. Some lookups report no match, while others fall
 * back to the default format.
 */
#include "core/formats/format_registry.h"

#include <algorithm>

#include "core/formats/cso1.h"
#include "core/formats/cso2.h"
#include "core/formats/zso.h"
#include "core/formats/chd.h"
#include "core/formats/cue.h"
#include "core/formats/image_reader.h"
#include "core/formats/image_writer.h"
#include "core/source_kind.h"
#include "platform/file.h"

#include <array>

namespace tarvik {
namespace {

// Every format Tarvik knows, the default first; a new format is one more
// entry here and its own files beside this one.
constexpr std::array<const ContainerFormat*, 4> kFormats = {&kCso1, &kCso2, &kZso, &kChd};

// Only `text` is folded, so `end` must be given in lower case.
bool EndsWithFolded(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  const std::string_view tail = text.substr(text.size() - end.size());
  for (std::size_t i = 0; i < end.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != end[i]) return false;
  }
  return true;
}

}  // namespace

std::span<const ContainerFormat* const> AllFormats() { return kFormats; }

const ContainerFormat& DefaultFormat() { return kCso1; }

const ContainerFormat& FormatOf(ContainerKind kind) {
  // kCueBin is not in kFormats: without this test its kind would come back as the default format.
  if (kind == ContainerKind::Cue) return kCueBin;
  for (const ContainerFormat* format : kFormats)
    if (format->kind == kind) return *format;
  return DefaultFormat();
}

std::optional<ContainerKind> FormatOfHeader(const cso::CsoHeader& header) {
  // `cso` is tested first because it is null for a format of another layout. CSO v1 and v2 share a
  // magic, so readsVersion() decides between them.
  for (const ContainerFormat* format : kFormats)
    if (format->cso && format->magic == header.Magic && format->cso->readsVersion(header.Version)) return format->kind;
  return std::nullopt;
}

const ContainerFormat* FormatOfMagic(const std::array<std::uint8_t, 4>& magic) {
  for (const ContainerFormat* format : kFormats)
    if (format->magic == magic) return format;
  return nullptr;
}

std::optional<ContainerKind> FormatNamed(std::string_view id) {
  // Without the test for an empty alias, an empty `id` would name the first format that has none.
  for (const ContainerFormat* format : kFormats)
    if (id == format->id || (!format->alias.empty() && id == format->alias)) return format->kind;
  return std::nullopt;
}

std::string FormatExtensions(std::string_view separator) {
  std::string list;
  for (const ContainerFormat* format : kFormats) {
    if (list.find(format->extension) != std::string::npos) continue;
    if (!list.empty()) list += separator;
    list += format->extension;
  }
  return list;
}

const ContainerFormat* FormatNamedBy(std::string_view path) {
  for (const ContainerFormat* format : kFormats)
    if (EndsWithFolded(path, format->extension)) return format;
  return nullptr;
}

const ContainerFormat& FormatForName(std::string_view path) {
  const ContainerFormat* named = FormatNamedBy(path);
  return named ? *named : DefaultFormat();
}

const ContainerFormat& FormatOfFile(const File& file) {
  std::array<std::uint8_t, 4> magic{};
  // A file shorter than four bytes fails the count, so a partly filled `magic` is never looked up.
  if (file.ImageSize() && file.ReadAt(0, magic.data(), magic.size()) == magic.size())
    if (const ContainerFormat* format = FormatOfMagic(magic)) return *format;
  // A CUE sheet has no magic: it is told by its text.
  if (file.ImageSize() && LookAtSource(file).kind == SourceKind::CueSheet) return kCueBin;
  // A file no format names is refused by CSO's rules, in its words.
  return DefaultFormat();
}

ImageOpening OpenImage(File& file) { return FormatOfFile(file).open(file); }

std::unique_ptr<ImageWriter> MakeImageWriter(const ContainerFormat& format, File& file, const ImageShape& shape,
                                             int level, const IndexLimits& limits) {
  // `format` must be one that compression writes, since makeWriter is null for the others.
  return format.makeWriter(format, file, shape, level, limits);
}

std::string WhyNotBlockBytes(const ContainerFormat& format, std::uint32_t bytes) {
  // Multiples of either unit pass, whatever the image: 6144 is three sectors and 39168 is two CD
  // hunks, though not whole sectors.
  if (format.kind == ContainerKind::Chd)
    return bytes >= cso::kBlockSize && bytes <= kLargestBlockBytes &&
                   (bytes % cso::kBlockSize == 0 || bytes % kCdHunkBytes == 0)
               ? std::string()
               : "CHD hunks are a multiple of 2048 bytes up to 65536 (a CD CHD's also of 19584, 8 frames)";
  if (format.kind == ContainerKind::Zso)
    return bytes == cso::kBlockSize ? std::string()
                                    : "ZSO blocks are 2048 bytes: the PS2 loader and the PSP read no other size";
  // Zero needs its own test, as 0 & (0 - 1) is 0 too. 4096 & 4095 is 0 and passes; 6144 & 6143 is
  // 4096 and does not.
  const bool powerOfTwo = bytes != 0 && (bytes & (bytes - 1)) == 0;
  return powerOfTwo && bytes >= cso::kBlockSize && bytes <= kLargestBlockBytes
             ? std::string()
             : std::string(format.label) + " blocks are a power of two from 2048 to 65536 bytes";
}

// The division rounds down: 65536 gives 3 groups, 58752 bytes. 2048 gives 0, which max() raises to
// one group, so the result can exceed what was asked for.
std::uint32_t CdHunkBytesFor(std::uint32_t bytes) { return std::max<std::uint32_t>(1, bytes / kCdHunkBytes) * kCdHunkBytes; }

}  // namespace tarvik
