#include "core/formats/chd_reader.h"

#include <FLAC/stream_decoder.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>

#include "core/block_codec.h"
#include "core/formats/chd_writer.h"

namespace tarvik::chd {
namespace {

std::uint64_t GetBE(const std::uint8_t* in, int bytes) {
  std::uint64_t value = 0;
  for (int k = 0; k < bytes; ++k) value = value << 8 | in[k];
  return value;
}

// Bits read from the most significant bit of each byte; reading past the
// end gives zeros and marks the reader overrun.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), bits_(std::uint64_t{size} * 8) {}
  std::uint64_t Read(unsigned count) {
    std::uint64_t value = 0;
    for (unsigned k = 0; k < count; ++k) {
      value <<= 1;
      if (at_ < bits_) value |= (data_[at_ >> 3] >> (7 - (at_ & 7))) & 1;
      else overrun_ = true;
      ++at_;
    }
    return value;
  }
  bool Overrun() const { return overrun_; }

 private:
  const std::uint8_t* data_;
  std::uint64_t bits_;
  std::uint64_t at_ = 0;
  bool overrun_ = false;
};

// A canonical code as CHD assigns it: the longest codes are the smallest
// numbers, and within one length codes rise with the symbol.
class HuffmanCode {
 public:
  // False when the lengths make no valid code.
  bool Build(const std::vector<std::uint8_t>& lengths, unsigned maxBits) {
    maxBits_ = maxBits;
    std::array<std::uint32_t, 33> count{};
    for (std::uint8_t length : lengths) {
      if (length > maxBits) return false;
      if (length > 0) ++count[length];
    }
    std::uint32_t start = 0;
    for (int length = 32; length > 0; --length) {
      first_[length] = start;
      if (length != 1 && (start + count[length]) % 2 != 0) return false;
      start = (start + count[length]) / 2;
    }
    for (int length = 0; length <= 32; ++length) symbols_[length].clear();
    for (std::size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s] > 0) symbols_[lengths[s]].push_back(static_cast<std::uint32_t>(s));
    return true;
  }
  // The next symbol, or -1 for bits that are no code.
  int Decode(BitReader& bits) const {
    std::uint32_t code = 0;
    for (unsigned length = 1; length <= maxBits_; ++length) {
      code = code << 1 | static_cast<std::uint32_t>(bits.Read(1));
      const std::vector<std::uint32_t>& these = symbols_[length];
      if (code >= first_[length] && code - first_[length] < these.size())
        return static_cast<int>(these[code - first_[length]]);
    }
    return -1;
  }

 private:
  unsigned maxBits_ = 0;
  std::array<std::uint32_t, 33> first_{};
  std::array<std::vector<std::uint32_t>, 33> symbols_;
};

// The map's 16 code lengths, run-length coded in 4-bit fields.
bool ImportMapTree(BitReader& bits, HuffmanCode& code) {
  std::vector<std::uint8_t> lengths;
  while (lengths.size() < 16) {
    const auto v = static_cast<std::uint8_t>(bits.Read(4));
    if (v != 1) {
      lengths.push_back(v);
      continue;
    }
    const auto w = static_cast<std::uint8_t>(bits.Read(4));
    if (w == 1) {
      lengths.push_back(1);
      continue;
    }
    const std::size_t run = bits.Read(4) + 3;
    if (lengths.size() + run > 16) return false;
    lengths.insert(lengths.end(), run, w);
  }
  return !bits.Overrun() && code.Build(lengths, 8);
}

// The `huff` codec: 256 code lengths coded by a small code of 24 symbols,
// then one code per byte of the hunk.
bool DecodeHuff(const std::uint8_t* packed, std::size_t packedBytes, std::uint8_t* out, std::size_t size) {
  BitReader bits(packed, packedBytes);
  std::vector<std::uint8_t> small(24, 0);
  small[0] = static_cast<std::uint8_t>(bits.Read(3));
  const std::size_t start = bits.Read(3) + 1;
  bool ended = false;
  for (std::size_t s = 1; s < 24; ++s) {
    if (s < start || ended) continue;
    const auto v = static_cast<std::uint8_t>(bits.Read(3));
    if (v == 7) ended = true;
    else small[s] = v;
  }
  HuffmanCode smallCode;
  if (!smallCode.Build(small, 6)) return false;
  std::vector<std::uint8_t> lengths;
  std::uint8_t last = 0;
  while (lengths.size() < 256) {
    const int k = smallCode.Decode(bits);
    if (k < 0 || bits.Overrun()) return false;
    if (k != 0) {
      last = static_cast<std::uint8_t>(k - 1);
      lengths.push_back(last);
      continue;
    }
    std::size_t n = bits.Read(3) + 2;
    if (n == 9) n += bits.Read(8);
    for (std::size_t r = 0; r < n && lengths.size() < 256; ++r) lengths.push_back(last);
  }
  HuffmanCode code;
  if (!code.Build(lengths, 16)) return false;
  for (std::size_t i = 0; i < size; ++i) {
    const int symbol = code.Decode(bits);
    if (symbol < 0) return false;
    out[i] = static_cast<std::uint8_t>(symbol);
  }
  return !bits.Overrun();
}

// The `flac` codec: the hunk as 16-bit stereo samples in FLAC frames, after a
// byte that says their order ('L' little-endian, 'B' big-endian). libFLAC
// reads the frames behind a STREAMINFO block made up here, as no stream
// header is stored.
class FlacHunk {
 public:
  FlacHunk(const std::uint8_t* packed, std::size_t packedBytes, std::uint8_t* out, std::size_t size)
      : out_(out), size_(size) {
    std::uint32_t block = static_cast<std::uint32_t>(size / 4);
    while (block > 2048) block /= 2;
    const std::array<std::uint8_t, 42> info = {
        'f', 'L', 'a', 'C', 0x80, 0, 0, 0x22,
        static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block),
        static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block),
        0, 0, 0, 0, 0, 0,
        // 44100 Hz, 2 channels, 16 bits, no sample count.
        0x0A, 0xC4, 0x42, 0xF0, 0, 0, 0, 0};
    input_.resize(info.size() + packedBytes - 1);
    std::memcpy(input_.data(), info.data(), info.size());
    std::memcpy(input_.data() + info.size(), packed + 1, packedBytes - 1);
    bigEndian_ = packed[0] == 'B';
  }

  bool Decode() {
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (!decoder) return false;
    bool ok = FLAC__stream_decoder_init_stream(decoder, Read, nullptr, nullptr, nullptr, nullptr, Write, nullptr,
                                               Error, this) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    while (ok && !failed_ && written_ < size_) {
      if (!FLAC__stream_decoder_process_single(decoder)) ok = false;
      const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder);
      if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state >= FLAC__STREAM_DECODER_OGG_ERROR) break;
    }
    FLAC__stream_decoder_delete(decoder);
    return ok && !failed_ && written_ == size_;
  }

 private:
  static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                            void* self) {
    auto* me = static_cast<FlacHunk*>(self);
    const std::size_t take = std::min(*bytes, me->input_.size() - me->read_);
    std::memcpy(buffer, me->input_.data() + me->read_, take);
    me->read_ += take;
    *bytes = take;
    return take == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }
  static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const samples[], void* self) {
    auto* me = static_cast<FlacHunk*>(self);
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
      me->failed_ = true;
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    for (unsigned i = 0; i < frame->header.blocksize; ++i) {
      for (unsigned channel = 0; channel < 2; ++channel) {
        if (me->written_ + 2 > me->size_) {
          me->failed_ = true;
          return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        const auto sample = static_cast<std::uint16_t>(samples[channel][i]);
        me->out_[me->written_ + (me->bigEndian_ ? 0 : 1)] = static_cast<std::uint8_t>(sample >> 8);
        me->out_[me->written_ + (me->bigEndian_ ? 1 : 0)] = static_cast<std::uint8_t>(sample);
        me->written_ += 2;
      }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self) {
    static_cast<FlacHunk*>(self)->failed_ = true;
  }

  std::vector<std::uint8_t> input_;
  std::size_t read_ = 0;
  std::uint8_t* out_;
  std::size_t size_;
  std::size_t written_ = 0;
  bool bigEndian_ = false;
  bool failed_ = false;
};

bool DecodeFlac(const std::uint8_t* packed, std::size_t packedBytes, std::uint8_t* out, std::size_t size) {
  if (packedBytes < 2 || (packed[0] != 'L' && packed[0] != 'B') || size % 4 != 0) return false;
  return FlacHunk(packed, packedBytes, out, size).Decode();
}

// The `zstd` codec: one Zstandard frame that gives exactly the hunk.
bool DecodeZstd(const std::uint8_t* packed, std::size_t packedBytes, std::uint8_t* out, std::size_t size) {
  const std::size_t got = ZSTD_decompress(out, size, packed, packedBytes);
  return !ZSTD_isError(got) && got == size;
}

}  // namespace

std::unique_ptr<ChdReader::Codecs> ChdReader::MakeCodecs() { return std::make_unique<Codecs>(); }

ChdReader::ChdReader(File& file) : file_(file), codecs_(MakeCodecs()) {}
ChdReader::~ChdReader() = default;

OpenResult ChdReader::Fail(OpenResult result, std::string problem) {
  problem_ = std::move(problem);
  return result;
}

OpenResult ChdReader::Open() {
  const std::optional<std::uint64_t> size = file_.ImageSize();
  if (!size) return Fail(OpenResult::Damaged, "it has no size to read its map from");
  fileBytes_ = *size;
  std::array<std::uint8_t, kHeaderBytes> raw{};
  const std::size_t got = file_.ReadAt(0, raw.data(), raw.size());
  if (got < 16 || std::memcmp(raw.data(), kMagic, sizeof kMagic) != 0) return Fail(OpenResult::NotChd, "no CHD header");
  version_ = static_cast<unsigned>(GetBE(raw.data() + 12, 4));
  if (version_ >= 1 && version_ <= 4)
    return Fail(OpenResult::OldVersion, "a CHD of version " + std::to_string(version_) +
                                            ", which this reader does not take; convert it to version 5 with chdman copy");
  if (version_ != kVersion || GetBE(raw.data() + 8, 4) != kHeaderBytes)
    return Fail(OpenResult::Unsupported, "a CHD of a version this reader does not know");
  if (got < kHeaderBytes) return Fail(OpenResult::Damaged, "its header is cut short");
  for (int slot = 0; slot < 4; ++slot) header_.codecs[slot] = static_cast<std::uint32_t>(GetBE(raw.data() + 16 + 4 * slot, 4));
  header_.logicalBytes = GetBE(raw.data() + 32, 8);
  header_.mapOffset = GetBE(raw.data() + 40, 8);
  header_.metaOffset = GetBE(raw.data() + 48, 8);
  header_.hunkBytes = static_cast<std::uint32_t>(GetBE(raw.data() + 56, 4));
  header_.unitBytes = static_cast<std::uint32_t>(GetBE(raw.data() + 60, 4));
  std::copy_n(raw.begin() + 64, 20, header_.rawSha1.begin());
  std::copy_n(raw.begin() + 84, 20, header_.overallSha1.begin());
  std::copy_n(raw.begin() + 104, 20, header_.parentSha1.begin());
  if (header_.parentSha1 != Sha1Digest{}) return Fail(OpenResult::NeedsParent, "a CHD that needs its parent CHD");
  for (int slot = 0; slot < 4; ++slot) {
    const std::uint32_t codec = header_.codecs[slot];
    if (codec == FourCC("cdlz") || codec == FourCC("cdzl") || codec == FourCC("cdfl") || codec == FourCC("cdzs"))
      return Fail(OpenResult::CdImage, "a CD image (" + TagText(codec) + " hunks), not a DVD image");
    if (codec != 0 && codec != kZlib && codec != kLzma && codec != kHuff && codec != kFlac && codec != kZstd)
      return Fail(OpenResult::UnknownCodec, "its hunks use " + TagText(codec) + ", which this reader does not decode");
    if (codec != 0 && slot > 0 && header_.codecs[slot - 1] == 0)
      return Fail(OpenResult::Damaged, "its codec slots have a gap");
  }
  if (OpenResult result = ReadMetadata(); result != OpenResult::Ok) return result;
  // The overall SHA-1 is made of the raw one and the checksummed metadata:
  // a file where they disagree is damaged, whatever its hunks give. (Files
  // of the uncompressed layout store neither.)
  if (StoresSha1() && OverallSha1(header_.rawSha1, checksummed_) != header_.overallSha1)
    return Fail(OpenResult::Damaged, "its overall SHA-1 is not the one its raw SHA-1 and metadata make");
  if (header_.unitBytes != 2048)
    return Fail(OpenResult::NotSectors, "its units are " + std::to_string(header_.unitBytes) +
                                            " bytes, not the 2048-byte sectors of a DVD image");
  if (header_.hunkBytes == 0 || header_.hunkBytes % header_.unitBytes != 0 || header_.hunkBytes > (1u << 24) - 1)
    return Fail(OpenResult::Damaged, "its hunk size is not a whole number of sectors");
  if (header_.logicalBytes == 0) return Fail(OpenResult::Damaged, "it holds no image");
  // No disc has more than 2^22 hunks: the map's memory stays bounded. (A
  // map of runs holds many hunks in few bytes: a sparse image's CHD is
  // small; each map checks its own length against the hunks.)
  const std::uint64_t hunks = (header_.logicalBytes - 1) / header_.hunkBytes + 1;
  if (hunks > kMaxHunks)
    return Fail(OpenResult::Damaged,
                "its image is larger than any disc: more than the " + std::to_string(kMaxHunks) + " hunks CHD readers take");
  return header_.codecs[0] == 0 ? ReadFlatMap(hunks) : ReadMap(hunks);
}

OpenResult ChdReader::ReadMetadata() {
  std::uint64_t at = header_.metaOffset;
  // The stretch of the file each entry read so far takes, by where it starts.
  std::map<std::uint64_t, std::uint64_t> taken;
  std::uint64_t bytes = 0;
  for (int entries = 0; at != 0; ++entries) {
    if (entries == kMostMetadataEntries)
      return Fail(OpenResult::Damaged, "its metadata has more than " + std::to_string(kMostMetadataEntries) + " entries");
    std::uint8_t head[16];
    if (at > fileBytes_ || fileBytes_ - at < 16 || file_.ReadAt(at, head, 16) != 16)
      return Fail(OpenResult::Damaged, "its metadata lies past the end of the file");
    const auto tag = static_cast<std::uint32_t>(GetBE(head, 4));
    const std::uint8_t flags = head[4];
    const std::uint64_t length = GetBE(head + 5, 3);
    if (fileBytes_ - at - 16 < length) return Fail(OpenResult::Damaged, "its metadata lies past the end of the file");
    // Each entry is read once: one met again closes a circle, one that
    // shares bytes with another is made to be read many times over.
    const std::uint64_t end = at + 16 + length;
    const auto next = taken.lower_bound(at);
    if (next != taken.end() && next->first == at) return Fail(OpenResult::Damaged, "its metadata runs in a circle");
    if ((next != taken.end() && next->first < end) || (next != taken.begin() && std::prev(next)->second > at))
      return Fail(OpenResult::Damaged, "its metadata entries overlap");
    taken.emplace(at, end);
    bytes += length;
    if (bytes > kMostMetadataBytes)
      return Fail(OpenResult::Damaged, "its metadata is larger than " + std::to_string(kMostMetadataBytes >> 20) + " MiB");
    if (tag == FourCC("CHCD") || tag == FourCC("CHTR") || tag == FourCC("CHT2") || tag == FourCC("CHGT") ||
        tag == FourCC("CHGD"))
      return Fail(OpenResult::CdImage, "a CD image, not a DVD image; chdman extractcd restores it");
    if (tag == FourCC("GDDD") || tag == FourCC("IDNT") || tag == FourCC("KEY ") || tag == FourCC("CIS "))
      return Fail(OpenResult::HardDisk, "a hard-disk image, not a DVD image");
    if (tag == FourCC("AVAV") || tag == FourCC("AVLD"))
      return Fail(OpenResult::Unsupported, "a laserdisc image, not a DVD image");
    tags_.push_back(tag);
    if (flags & 0x01) {
      std::vector<std::uint8_t> payload(static_cast<std::size_t>(length));
      if (file_.ReadAt(at + 16, payload.data(), payload.size()) != payload.size())
        return Fail(OpenResult::Damaged, "its metadata cannot be read whole");
      checksummed_.push_back({tag, Sha1::Of(payload.data(), payload.size())});
    }
    at = GetBE(head + 8, 8);
  }
  return OpenResult::Ok;
}

OpenResult ChdReader::ReadFlatMap(std::uint64_t hunks) {
  const std::uint64_t bytes = 4 * hunks;
  if (header_.mapOffset > fileBytes_ || fileBytes_ - header_.mapOffset < bytes)
    return Fail(OpenResult::Damaged, "its map lies past the end of the file");
  map_.resize(static_cast<std::size_t>(hunks));
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(bytes));
  if (file_.ReadAt(header_.mapOffset, raw.data(), raw.size()) != raw.size())
    return Fail(OpenResult::Damaged, "its map cannot be read whole");
  for (std::size_t i = 0; i < map_.size(); ++i) {
    const std::uint64_t block = GetBE(raw.data() + 4 * i, 4);
    // 0: no data, the hunk is zeros (there is no parent).
    map_[i] = block == 0 ? MapEntry{kParent, 0, 0, 0} : MapEntry{kStored, header_.hunkBytes, block * header_.hunkBytes, 0};
  }
  return OpenResult::Ok;
}

OpenResult ChdReader::ReadMap(std::uint64_t hunks) {
  std::uint8_t head[16];
  if (header_.mapOffset > fileBytes_ || fileBytes_ - header_.mapOffset < 16 ||
      file_.ReadAt(header_.mapOffset, head, 16) != 16)
    return Fail(OpenResult::Damaged, "its map lies past the end of the file");
  const std::uint64_t mapBytes = GetBE(head, 4);
  std::uint64_t offset = GetBE(head + 4, 6);
  const auto mapCrc = static_cast<std::uint16_t>(GetBE(head + 10, 2));
  const unsigned lengthBits = head[12], selfBits = head[13], parentBits = head[14];
  if (fileBytes_ - header_.mapOffset - 16 < mapBytes) return Fail(OpenResult::Damaged, "its map runs past the end of the file");
  if (lengthBits > 24 || selfBits > 32 || parentBits > 48) return Fail(OpenResult::Damaged, "its map does not decode");
  // A code of one bit a symbol names at most 274 hunks in three symbols (a
  // run of the longest count): a map shorter than that for its hunks is cut.
  if (hunks > 731 * mapBytes + 274) return Fail(OpenResult::Damaged, "its map is too short for its hunks");
  map_.resize(static_cast<std::size_t>(hunks));
  std::vector<std::uint8_t> stream(static_cast<std::size_t>(mapBytes));
  if (file_.ReadAt(header_.mapOffset + 16, stream.data(), stream.size()) != stream.size())
    return Fail(OpenResult::Damaged, "its map cannot be read whole");
  BitReader bits(stream.data(), stream.size());
  HuffmanCode code;
  if (!ImportMapTree(bits, code)) return Fail(OpenResult::Damaged, "its map does not decode");
  // The type of each hunk, runs of one type coded by count.
  std::vector<std::uint8_t> types(map_.size());
  std::uint8_t previous = 0;
  std::uint64_t pending = 0;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (pending > 0) {
      types[i] = previous;
      --pending;
      continue;
    }
    const int symbol = code.Decode(bits);
    if (symbol < 0 || symbol >= 14 || bits.Overrun()) return Fail(OpenResult::Damaged, "its map does not decode");
    if (symbol == 7 || symbol == 8) {
      const int a = code.Decode(bits);
      const int b = symbol == 8 ? code.Decode(bits) : 0;
      if (a < 0 || b < 0) return Fail(OpenResult::Damaged, "its map does not decode");
      pending = symbol == 7 ? 2 + static_cast<std::uint64_t>(a) : 18 + 16 * static_cast<std::uint64_t>(a) + b;
      if (pending > types.size() - i - 1) return Fail(OpenResult::Damaged, "its map names more hunks than it has");
      types[i] = previous;
      continue;
    }
    types[i] = previous = static_cast<std::uint8_t>(symbol);
  }
  // Each hunk's fields.
  std::uint64_t lastSelf = 0;
  for (std::size_t i = 0; i < map_.size(); ++i) {
    MapEntry& e = map_[i];
    switch (types[i]) {
      case 0: case 1: case 2: case 3:
        e = {types[i], static_cast<std::uint32_t>(bits.Read(lengthBits)), offset, 0};
        e.crc = static_cast<std::uint16_t>(bits.Read(16));
        offset += e.length;
        if (header_.codecs[types[i]] == 0) return Fail(OpenResult::Damaged, "its map names an empty codec slot");
        break;
      case kStored:
        e = {kStored, header_.hunkBytes, offset, static_cast<std::uint16_t>(bits.Read(16))};
        offset += header_.hunkBytes;
        break;
      case kSelf:
        lastSelf = bits.Read(selfBits);
        e = {kSelf, 0, lastSelf, 0};
        break;
      case 9: e = {kSelf, 0, lastSelf, 0}; break;
      case 10: e = {kSelf, 0, ++lastSelf, 0}; break;
      default:
        return Fail(OpenResult::NeedsParent, "a CHD whose hunks come from a parent CHD");
    }
    if (bits.Overrun()) return Fail(OpenResult::Damaged, "its map runs past its own length");
    if (offset >> 48) return Fail(OpenResult::Damaged, "its map does not decode");
  }
  if (MapCrc(map_) != mapCrc) return Fail(OpenResult::Damaged, "its map does not match its checksum");
  return OpenResult::Ok;
}

HunkResult ChdReader::Locate(std::uint64_t i, MapEntry& data) const {
  const MapEntry* entry = &map_[static_cast<std::size_t>(i)];
  if (entry->type == kSelf) {
    // References name an earlier hunk that holds data; never another reference.
    if (entry->offset >= i) return {false, "it refers to hunk " + std::to_string(entry->offset) + ", not an earlier one"};
    entry = &map_[static_cast<std::size_t>(entry->offset)];
    if (entry->type == kSelf) return {false, "it refers to a hunk that is itself a reference"};
  }
  data = *entry;
  if (data.type == kParent) return {};  // a hunk never written: zeros, no bytes
  if (data.length == 0 || data.length > header_.hunkBytes) return {false, "its length in the map is not that of a hunk"};
  if (data.offset > fileBytes_ || fileBytes_ - data.offset < data.length)
    return {false, "the file ends before its bytes do", true};
  return {};
}

HunkResult ChdReader::ReadHunk(std::uint64_t i, std::uint8_t* out) {
  MapEntry data;
  if (HunkResult located = Locate(i, data); !located.ok) return located;
  packed_.resize(data.length);
  if (file_.ReadAt(data.offset, packed_.data(), data.length) != data.length)
    return {false, "the file ends before its bytes do", true};
  return DecodePacked(data, packed_.data(), out, *codecs_);
}

HunkResult ChdReader::DecodePacked(const MapEntry& data, const std::uint8_t* packed, std::uint8_t* out,
                                   Codecs& codecs) const {
  const std::uint32_t hunkBytes = header_.hunkBytes;
  bool decoded = false;
  if (data.type == kParent) {
    std::memset(out, 0, hunkBytes);
    return {};
  }
  const std::uint32_t codec = data.type == kStored ? 0 : header_.codecs[data.type];
  if (data.type == kStored) {
    if (data.length != hunkBytes) return {false, "its length in the map is not that of a hunk"};
    std::memcpy(out, packed, hunkBytes);
    decoded = true;
  } else if (codec == kLzma) {
    decoded = codecs.lzma.Decode(packed, data.length, out, hunkBytes);
  } else if (codec == kZlib) {
    // The stream must end within its bytes and give exactly the hunk.
    const InflatedBlock inflated = codecs.deflate->Decode(packed, data.length, hunkBytes, hunkBytes, 0, out);
    if (inflated.status == InflatedBlock::Status::InitFailed) return {false, "the compression library failed"};
    decoded = inflated.status == InflatedBlock::Status::Ok;
  } else if (codec == kHuff) {
    decoded = DecodeHuff(packed, data.length, out, hunkBytes);
  } else if (codec == kFlac) {
    decoded = DecodeFlac(packed, data.length, out, hunkBytes);
  } else if (codec == kZstd) {
    decoded = DecodeZstd(packed, data.length, out, hunkBytes);
  }
  if (!decoded) return {false, "its " + TagText(codec) + " data does not decode to one hunk"};
  // Stored hunks of a file without a compressed map carry no CRC.
  if (header_.codecs[0] != 0 && Crc16(out, hunkBytes) != data.crc) return {false, "its bytes do not match its checksum"};
  return {};
}

}  // namespace tarvik::chd
