/*
 * Opens a CHD v5 file and turns its hunks back into image bytes. Open must come first: it checks
 * the header, walks the metadata, settles whether the disc is a CD or plain 2048-byte sectors, and
 * expands the map, leaving header_, disc_ and map_ for the calls that follow. ReadHunk then finds
 * the hunk's bytes with Locate, reads them and has DecodePacked pick the codec and check the CRC.
 * Failures while opening go through Fail, which keeps the text in problem_; a hunk's failure comes
 * back in its HunkResult.
 */
#include "core/formats/chd_reader.h"

#include <FLAC/stream_decoder.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>

#include "core/block_codec.h"
#include "core/formats/cd_sector.h"
#include "core/formats/chd_writer.h"

namespace tarvik::chd {
namespace {

// Takes at most 8 bytes, as more would push the first ones out at the top. The bytes 00 01 02 give
// 258.
std::uint64_t GetBE(const std::uint8_t* in, int bytes) {
  std::uint64_t value = 0;
  for (int k = 0; k < bytes; ++k) value = value << 8 | in[k];
  return value;
}

// Bits read from the most significant bit of each byte; reading past the
// end gives zeros and marks the reader overrun.
class BitReader {
 public:
  // Keeps only the pointer, so the bytes must outlive the reader.
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), bits_(std::uint64_t{size} * 8) {}
  // Does not stop at the end, so callers can read a batch of fields and ask Overrun once
  // afterwards. The position still moves on past the end, but no byte there is touched.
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
  // Stays true once set.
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
    // maxBits must not exceed 32, the last index of the arrays. The check of each length against
    // it comes before the length is used as an index.
    maxBits_ = maxBits;
    std::array<std::uint32_t, 33> count{};
    for (std::uint8_t length : lengths) {
      if (length > maxBits) return false;
      if (length > 0) ++count[length];
    }
    std::uint32_t start = 0;
    for (int length = 32; length > 0; --length) {
      first_[length] = start;
      // Codes of one length must pair up into prefixes of the next shorter one, so an odd number
      // of them leaves a hole: lengths 2, 2, 2 are refused. Length 1 is exempt because a lone
      // symbol has one code of one bit.
      if (length != 1 && (start + count[length]) % 2 != 0) return false;
      start = (start + count[length]) / 2;
    }
    // Cleared so that a second Build starts fresh.
    for (int length = 0; length <= 32; ++length) symbols_[length].clear();
    // Symbols go in by rising number, so a symbol's place in its list is its code less first_ of
    // that length.
    for (std::size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s] > 0) symbols_[lengths[s]].push_back(static_cast<std::uint32_t>(s));
    return true;
  }
  // The next symbol, or -1 for bits that are no code.
  int Decode(BitReader& bits) const {
    // Codes of a length that lie below first_ are the beginnings of longer ones, so the search
    // adds a bit and goes on. With lengths 1, 2, 2 the bits 01 miss at length 1, where codes start
    // at 1, and give the second code of length 2, symbol 2. Past the end the zeros may still match
    // a code, so callers have to check Overrun as well.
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
    // 1 is the escape; other values are a length as they stand, 0 for an unused symbol.
    if (v != 1) {
      lengths.push_back(v);
      continue;
    }
    const auto w = static_cast<std::uint8_t>(bits.Read(4));
    if (w == 1) {
      lengths.push_back(1);
      continue;
    }
    // Runs cover 3 to 18 lengths, the inverse of PutCodeLengths, but one that would go beyond the
    // 16 symbols is refused and not cut short.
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
  // The first symbol's length is given outright. The next field says where the list goes on, from
  // 1 to 8, and the symbols skipped in between keep length 0.
  small[0] = static_cast<std::uint8_t>(bits.Read(3));
  const std::size_t start = bits.Read(3) + 1;
  bool ended = false;
  for (std::size_t s = 1; s < 24; ++s) {
    if (s < start || ended) continue;
    const auto v = static_cast<std::uint8_t>(bits.Read(3));
    // 7 ends the list and leaves the remaining symbols unused, so a length in this small code is
    // at most 6, the limit given to Build below.
    if (v == 7) ended = true;
    else small[s] = v;
  }
  HuffmanCode smallCode;
  if (!smallCode.Build(small, 6)) return false;
  std::vector<std::uint8_t> lengths;
  // Starts at 0, so a repeat before the first length marks bytes that do not occur.
  std::uint8_t last = 0;
  while (lengths.size() < 256) {
    const int k = smallCode.Decode(bits);
    if (k < 0 || bits.Overrun()) return false;
    if (k != 0) {
      // Symbols are one above the length they stand for, since 0 is taken by the repeat. 23 would
      // give 22, which Build then refuses against its limit of 16.
      last = static_cast<std::uint8_t>(k - 1);
      lengths.push_back(last);
      continue;
    }
    // Repeats 2 to 8 times from three bits; the top value, 9, adds eight more bits for up to 264.
    // The loop stops at 256 lengths even if the count asks for more.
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
  // One check at the end is enough: the loop is bounded by `size`, and bytes decoded from the
  // zeros past the end make the whole hunk fail here.
  return !bits.Overrun();
}

// FLAC frames of 16-bit stereo samples with no stream header: the `flac`
// codec (after a byte that says the samples' order, 'L' or 'B') and the
// sectors of `cdfl` (big-endian, no such byte). libFLAC reads the frames
// behind a STREAMINFO block made up here.
class FlacHunk {
 public:
  // `blockSize`: the samples a frame holds, as the writer chose them.
  FlacHunk(const std::uint8_t* frames, std::size_t framesBytes, std::uint8_t* out, std::size_t size,
           std::uint32_t blockSize, bool bigEndian)
      : out_(out), size_(size), bigEndian_(bigEndian) {
    // The marker, a block header of four bytes (0x80: last block, type 0; length 0x22 = 34) and
    // the 34 bytes of the block make the 42 of kInfoBytes. The block size stands twice, as
    // smallest and largest, and must fit 16 bits: 2048 is 08 00. Bytes not listed are zero.
    const std::array<std::uint8_t, kInfoBytes> info = {
        'f', 'L', 'a', 'C', 0x80, 0, 0, 0x22,
        static_cast<std::uint8_t>(blockSize >> 8), static_cast<std::uint8_t>(blockSize),
        static_cast<std::uint8_t>(blockSize >> 8), static_cast<std::uint8_t>(blockSize),
        0, 0, 0, 0, 0, 0,
        // 44100 Hz, 2 channels, 16 bits, no sample count.
        0x0A, 0xC4, 0x42, 0xF0, 0, 0, 0, 0};
    // Header and frames are joined in one buffer, so Read can serve them as one plain stream. This
    // also copies the frames, and the caller's bytes are not needed after the constructor.
    input_.resize(info.size() + framesBytes);
    std::memcpy(input_.data(), info.data(), info.size());
    std::memcpy(input_.data() + info.size(), frames, framesBytes);
  }

  // Decodes until `size` bytes are out; where the frames ended, past the
  // made-up header, in `consumed`.
  bool Decode(std::size_t* consumed = nullptr) {
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (!decoder) return false;
    // Tell is given although nothing seeks: libFLAC cannot report its decode position without it.
    bool ok = FLAC__stream_decoder_init_stream(decoder, Read, nullptr, Tell, nullptr, nullptr, Write, nullptr,
                                               Error, this) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    // A step handles one metadata block or one frame, so the first gives no samples. Frames that
    // end early stop the loop by the state check and fail on the size at the end.
    while (ok && !failed_ && written_ < size_) {
      if (!FLAC__stream_decoder_process_single(decoder)) ok = false;
      const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder);
      if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state >= FLAC__STREAM_DECODER_OGG_ERROR) break;
    }
    FLAC__uint64 position = 0;
    if (consumed) {
      // read_ would be too far along, as libFLAC takes input ahead of what it decodes; its own
      // position leaves out what is still buffered. `consumed` means something only when true is
      // returned, because a position short of the header would wrap in the subtraction.
      ok = ok && FLAC__stream_decoder_get_decode_position(decoder, &position) && position >= kInfoBytes;
      *consumed = static_cast<std::size_t>(position - kInfoBytes);
    }
    FLAC__stream_decoder_delete(decoder);
    // Exactly `size` bytes must have come out; a frame that would give more has set failed_ in
    // Write.
    return ok && !failed_ && written_ == size_;
  }

 private:
  static constexpr std::size_t kInfoBytes = 42;

  static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                            void* self) {
    auto* me = static_cast<FlacHunk*>(self);
    // Hands over what is left, at most what libFLAC has room for. Zero bytes left is the regular
    // end of the stream.
    const std::size_t take = std::min(*bytes, me->input_.size() - me->read_);
    std::memcpy(buffer, me->input_.data() + me->read_, take);
    me->read_ += take;
    *bytes = take;
    return take == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }
  static FLAC__StreamDecoderTellStatus Tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self) {
    *offset = static_cast<FlacHunk*>(self)->read_;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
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
        // Checked before each sample, because the frame's own header sets its block size and may
        // promise more than out_ has room for.
        if (me->written_ + 2 > me->size_) {
          me->failed_ = true;
          return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // The cast keeps the low 16 bits of the signed sample: -2 is 0xFFFE, written as FF FE in
        // big-endian order and FE FF otherwise.
        const auto sample = static_cast<std::uint16_t>(samples[channel][i]);
        me->out_[me->written_ + (me->bigEndian_ ? 0 : 1)] = static_cast<std::uint8_t>(sample >> 8);
        me->out_[me->written_ + (me->bigEndian_ ? 1 : 0)] = static_cast<std::uint8_t>(sample);
        me->written_ += 2;
      }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  // libFLAC can look for the next frame after an error, but samples would be missing, so one error
  // fails the hunk.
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
  // A stereo sample takes four bytes. A hunk of 4096 bytes gives a block of 1024, one of 16384
  // gives 4096 and is halved to 2048.
  std::uint32_t block = static_cast<std::uint32_t>(size / 4);
  while (block > 2048) block /= 2;
  return FlacHunk(packed + 1, packedBytes - 1, out, size, block, packed[0] == 'B').Decode();
}

// The `zstd` codec: one Zstandard frame that gives exactly the hunk.
bool DecodeZstd(const std::uint8_t* packed, std::size_t packedBytes, std::uint8_t* out, std::size_t size) {
  // A frame that holds more than `size` bytes is an error from the library; one that holds less is
  // caught by comparing the count.
  const std::size_t got = ZSTD_decompress(out, size, packed, packedBytes);
  return !ZSTD_isError(got) && got == size;
}

}  // namespace

// A set holds decoder state and the buffers DecodeCdHunk overwrites, so calls of DecodePacked that
// run at the same time each need their own.
std::unique_ptr<ChdReader::Codecs> ChdReader::MakeCodecs() { return std::make_unique<Codecs>(); }

ChdReader::ChdReader(File& file) : file_(file), codecs_(MakeCodecs()) {}
ChdReader::~ChdReader() = default;

// Returns the result it was given, so a caller can record the text and leave in one statement.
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
  // Sixteen bytes reach as far as the version field. The full header is asked for only once the
  // version is known to be 5, so a short file of an older version still gets its proper message.
  if (got < 16 || std::memcmp(raw.data(), kMagic, sizeof kMagic) != 0) return Fail(OpenResult::NotChd, "no CHD header");
  version_ = static_cast<unsigned>(GetBE(raw.data() + 12, 4));
  if (version_ >= 1 && version_ <= 4)
    return Fail(OpenResult::OldVersion, "a CHD of version " + std::to_string(version_) +
                                            ", which this reader does not take; convert it to version 5 with chdman copy");
  if (version_ != kVersion || GetBE(raw.data() + 8, 4) != kHeaderBytes)
    return Fail(OpenResult::Unsupported, "a CHD of a version this reader does not know");
  if (got < kHeaderBytes) return Fail(OpenResult::Damaged, "its header is cut short");
  // The offsets from here on mirror EncodeHeader.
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
  // Every size below is divided by these: none may be 0.
  if (header_.unitBytes == 0) return Fail(OpenResult::Damaged, "its unit size is 0");
  if (header_.hunkBytes == 0) return Fail(OpenResult::Damaged, "its hunk size is 0");
  for (int slot = 0; slot < 4; ++slot) {
    const std::uint32_t codec = header_.codecs[slot];
    if (codec != 0 && !IsCdCodec(codec) && codec != kZlib && codec != kLzma && codec != kHuff && codec != kFlac && codec != kZstd)
      return Fail(OpenResult::UnknownCodec, "its hunks use " + TagText(codec) + ", which this reader does not decode");
    // With gaps ruled out, an empty slot 0 means no codec at all, and the last line of Open can
    // choose the map's layout by that slot alone.
    if (codec != 0 && slot > 0 && header_.codecs[slot - 1] == 0)
      return Fail(OpenResult::Damaged, "its codec slots have a gap");
  }
  // Has to come before the checks below: the track list it fills in decides which unit size is
  // right, and the overall SHA-1 needs the checksummed entries.
  if (OpenResult result = ReadMetadata(); result != OpenResult::Ok) return result;
  // The overall SHA-1 is made of the raw one and the checksummed metadata:
  // a file where they disagree is damaged, whatever its hunks give. (Files
  // of the uncompressed layout store neither.)
  if (StoresSha1() && OverallSha1(header_.rawSha1, checksummed_) != header_.overallSha1)
    return Fail(OpenResult::Damaged, "its overall SHA-1 is not the one its raw SHA-1 and metadata make");
  if (disc_.tracks.empty()) {
    if (header_.unitBytes != 2048)
      return Fail(OpenResult::NotSectors, "its units are " + std::to_string(header_.unitBytes) +
                                              " bytes, neither the 2048-byte sectors of a DVD nor a CD's frames");
    for (const std::uint32_t codec : header_.codecs)
      if (IsCdCodec(codec)) return Fail(OpenResult::Damaged, "its hunks are CD hunks (" + TagText(codec) + "), but it has no track list");
  }
  if (header_.hunkBytes == 0 || header_.hunkBytes % header_.unitBytes != 0 || header_.hunkBytes > (1u << 24) - 1)
    return Fail(OpenResult::Damaged, "its hunk size is not a whole number of " +
                                         std::string(disc_.IsCd() ? "frames" : "sectors"));
  if (header_.logicalBytes == 0) return Fail(OpenResult::Damaged, "it holds no image");
  if (disc_.tracks.empty()) {
    disc_ = Disc::OfSectors(header_.logicalBytes);
  } else if (OpenResult result = CheckTracks(); result != OpenResult::Ok) {
    return result;
  }
  // No disc has more than 2^22 hunks: the map's memory stays bounded. (A
  // map of runs holds many hunks in few bytes: a sparse image's CHD is
  // small; each map checks its own length against the hunks.)
  const std::uint64_t hunks = (header_.logicalBytes - 1) / header_.hunkBytes + 1;
  // The count is rounded up, so 4097 bytes in hunks of 4096 make two. Subtracting 1 first avoids
  // an overflow near the top of the range, and is sound because an empty image was turned away
  // above.
  if (hunks > kMaxHunks)
    return Fail(OpenResult::Damaged,
                "its image is larger than any disc: more than the " + std::to_string(kMaxHunks) + " hunks CHD readers take");
  // Without codecs the map is a plain table of block numbers; otherwise it is a coded bit stream
  // with a checksum.
  return header_.codecs[0] == 0 ? ReadFlatMap(hunks) : ReadMap(hunks);
}

OpenResult ChdReader::ReadMetadata() {
  // The entries form a linked list by file offset, and an offset of 0 ends it, at the start as
  // well as later.
  std::uint64_t at = header_.metaOffset;
  // The stretch of the file each entry read so far takes, by where it starts.
  std::map<std::uint64_t, std::uint64_t> taken;
  std::uint64_t bytes = 0;
  for (int entries = 0; at != 0; ++entries) {
    if (entries == kMostMetadataEntries)
      return Fail(OpenResult::Damaged, "its metadata has more than " + std::to_string(kMostMetadataEntries) + " entries");
    std::uint8_t head[16];
    // The comparison with the file's size goes first, so the subtraction after it cannot wrap.
    if (at > fileBytes_ || fileBytes_ - at < 16 || file_.ReadAt(at, head, 16) != 16)
      return Fail(OpenResult::Damaged, "its metadata lies past the end of the file");
    const auto tag = static_cast<std::uint32_t>(GetBE(head, 4));
    const std::uint8_t flags = head[4];
    const std::uint64_t length = GetBE(head + 5, 3);
    if (fileBytes_ - at - 16 < length) return Fail(OpenResult::Damaged, "its metadata lies past the end of the file");
    // Each entry is read once: one met again closes a circle, one that
    // shares bytes with another is made to be read many times over.
    const std::uint64_t end = at + 16 + length;
    // Since the entries taken so far do not overlap, only the two neighbours matter. With one at
    // 100 to 150, a new one at 140 runs into the end of its predecessor, and one at 80 to 110 runs
    // into the start of its successor.
    const auto next = taken.lower_bound(at);
    if (next != taken.end() && next->first == at) return Fail(OpenResult::Damaged, "its metadata runs in a circle");
    if ((next != taken.end() && next->first < end) || (next != taken.begin() && std::prev(next)->second > at))
      return Fail(OpenResult::Damaged, "its metadata entries overlap");
    taken.emplace(at, end);
    // Sums the payloads only; the 16-byte entry headers are bounded by the limit on the number of
    // entries.
    bytes += length;
    if (bytes > kMostMetadataBytes)
      return Fail(OpenResult::Damaged, "its metadata is larger than " + std::to_string(kMostMetadataBytes >> 20) + " MiB");
    if (tag == FourCC("CHGT") || tag == FourCC("CHGD"))
      return Fail(OpenResult::GdRom, "a GD-ROM image (a Dreamcast disc), which Tarvik does not read");
    if (tag == FourCC("CHCD"))
      return Fail(OpenResult::GdRom, "a CD image whose track list is in the oldest binary form (CHCD), "
                                     "which Tarvik does not read");
    // A hard disk of 2048-byte sectors is how many PS2 DVDs were kept
    // before chdman had a DVD command (createhd -ss 2048), and emulators
    // play it: its sectors are the DVD's. Any other hard disk is not a disc.
    bool dvdSectors = false;
    // Only one such entry can be accepted: once the flag is set, a second GDDD skips the test and
    // is refused as a hard disk below.
    if (tag == FourCC("GDDD") && !hardDiskOfDvdSectors_) {
      std::string text(static_cast<std::size_t>(std::min<std::uint64_t>(length, 256)), '\0');
      // Cut to what was really read, so the search does not run over filler.
      text.resize(file_.ReadAt(at + 16, text.data(), text.size()));
      const std::size_t bps = text.find("BPS:");
      // The character after 2048 must not be a digit: "BPS:2048" passes, "BPS:20480" does not.
      dvdSectors = bps != std::string::npos && text.compare(bps + 4, 4, "2048") == 0 &&
                   (bps + 8 >= text.size() || text[bps + 8] < '0' || text[bps + 8] > '9');
      hardDiskOfDvdSectors_ = dvdSectors;
    }
    if ((tag == FourCC("GDDD") && !dvdSectors) || tag == FourCC("IDNT") || tag == FourCC("KEY ") || tag == FourCC("CIS "))
      return Fail(OpenResult::HardDisk, "a hard-disk image, not a DVD image");
    if (tag == FourCC("AVAV") || tag == FourCC("AVLD"))
      return Fail(OpenResult::Unsupported, "a laserdisc image, not a DVD image");
    tags_.push_back(tag);
    const bool track = tag == kCdTrackTag || tag == kOldCdTrackTag;
    // Other payloads are never read; such an entry leaves just its tag in tags_. Bit 0 of the
    // flags marks an entry that counts in the overall SHA-1, and a track entry is read with or
    // without it.
    if ((flags & 0x01) || track) {
      std::vector<std::uint8_t> payload(static_cast<std::size_t>(length));
      if (file_.ReadAt(at + 16, payload.data(), payload.size()) != payload.size())
        return Fail(OpenResult::Damaged, "its metadata cannot be read whole");
      if (flags & 0x01) checksummed_.push_back({tag, Sha1::Of(payload.data(), payload.size())});
      if (track) {
        if (OpenResult result = ReadTrack(tag, payload); result != OpenResult::Ok) return result;
      }
    }
    // The next offset is taken as it stands and checked at the top of the loop.
    at = GetBE(head + 8, 8);
  }
  return OpenResult::Ok;
}

// One track's metadata: "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:303
// PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0" (CHT2, NUL-ended), or its
// first four fields alone (CHTR). Tracks come in number order.
OpenResult ChdReader::ReadTrack(std::uint32_t tag, const std::vector<std::uint8_t>& payload) {
  std::string text(payload.begin(), payload.end());
  // Everything from the first NUL on is dropped, the ending as well as padding after it.
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  // Each field is NAME:VALUE, separated by spaces, in this order.
  const bool gaps = tag == kCdTrackTag;
  const char* const names[] = {"TRACK", "TYPE", "SUBTYPE", "FRAMES", "PREGAP", "PGTYPE", "PGSUB", "POSTGAP"};
  const std::size_t wanted = gaps ? 8 : 4;
  std::vector<std::string> values;
  std::size_t at = 0;
  while (at < text.size() && values.size() < wanted) {
    // find gives npos for the last field, which min turns into the end of the text.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string field = text.substr(at, end - at);
    const std::string name = names[values.size()];
    // The colon is part of the comparison, so a longer name with the same beginning does not
    // match. A field missing or out of order ends the loop, and the count check below reports it.
    if (field.compare(0, name.size() + 1, name + ":") != 0) break;
    values.push_back(field.substr(name.size() + 1));
    at = end + 1;
  }
  const std::string bad = "its track list does not read: \"" + text.substr(0, 100) + "\"";
  if (values.size() != wanted) return Fail(OpenResult::Damaged, bad);
  const auto number = [](const std::string& v, std::uint64_t most) -> std::optional<std::uint64_t> {
    // Nine digits at most keep stoull from throwing, and the digit test keeps out signs and
    // spaces, which it would accept: "0303" is 303, "-1" is nothing.
    if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const std::uint64_t n = std::stoull(v);
    return n <= most ? std::optional(n) : std::nullopt;
  };
  Track track;
  const auto trackNumber = number(values[0], 99);
  const auto type = TrackTypeOfChdName(values[1]);
  // The limit, 33,554,432 frames, keeps the sums in CheckTracks far from overflow, as there are at
  // most 99 tracks.
  const auto frames = number(values[3], kMaxHunks * 8);
  if (!trackNumber || !type || !frames || *frames == 0) return Fail(OpenResult::Damaged, bad);
  if (values[2] != "NONE")
    return Fail(OpenResult::Unsupported, "a CD image with subcode (" + values[2] + "), which Tarvik does not keep");
  track.number = static_cast<int>(*trackNumber);
  track.type = *type;
  track.frames = *frames;
  if (gaps) {
    // At most 445,500 frames, 99 minutes at a CD's 75 frames a second.
    const auto pregap = number(values[4], 99 * 60 * 75);
    const auto postgap = number(values[7], 99 * 60 * 75);
    if (!pregap || !postgap) return Fail(OpenResult::Damaged, bad);
    track.pregap = static_cast<std::uint32_t>(*pregap);
    track.postgap = static_cast<std::uint32_t>(*postgap);
    // A leading V in PGTYPE says that the pregap's frames lie in the file and are part of FRAMES,
    // which is why the pregap may then not exceed the track's frames.
    track.pregapStored = !values[5].empty() && values[5][0] == 'V';
    if (track.pregapStored && track.pregap > track.frames) return Fail(OpenResult::Damaged, bad);
  }
  // The number must be one more than the tracks read so far, which refuses gaps, repeats and a
  // list that does not start at 1.
  if (track.number != static_cast<int>(disc_.tracks.size()) + 1)
    return Fail(OpenResult::Damaged, "its track list is out of order at track " + std::to_string(track.number));
  disc_.unitBytes = cd::kFrameBytes;
  disc_.tracks.push_back(track);
  return OpenResult::Ok;
}

// A CD's frames: 2448 bytes a unit, whole frames a hunk, and every track
// with its padding inside the image.
OpenResult ChdReader::CheckTracks() {
  // DecodeCdHunk divides a hunk into frames of this size, so no other unit can go with a track
  // list.
  if (header_.unitBytes != cd::kFrameBytes)
    return Fail(OpenResult::NotSectors, "its units are " + std::to_string(header_.unitBytes) +
                                            " bytes, not the 2448-byte frames its CD track list needs");
  std::uint64_t unit = 0;
  for (Track& track : disc_.tracks) {
    // A track starts where the one before it ended, padding included. The loop must take tracks by
    // reference, or firstUnit would be lost.
    track.firstUnit = unit;
    unit += track.frames + PaddingFrames(track.frames);
  }
  // Compares in whole frames, so a partial frame at the end of the image does not count as room
  // for a track.
  if (unit > header_.logicalBytes / cd::kFrameBytes)
    return Fail(OpenResult::Damaged, "its track list holds " + std::to_string(unit) + " frames, more than the " +
                                         std::to_string(header_.logicalBytes / cd::kFrameBytes) + " of its image");
  return OpenResult::Ok;
}

OpenResult ChdReader::ReadFlatMap(std::uint64_t hunks) {
  // Open has bounded the hunks to 2^22, so this is at most 16 MiB.
  const std::uint64_t bytes = 4 * hunks;
  if (header_.mapOffset > fileBytes_ || fileBytes_ - header_.mapOffset < bytes)
    return Fail(OpenResult::Damaged, "its map lies past the end of the file");
  map_.resize(static_cast<std::size_t>(hunks));
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(bytes));
  if (file_.ReadAt(header_.mapOffset, raw.data(), raw.size()) != raw.size())
    return Fail(OpenResult::Damaged, "its map cannot be read whole");
  for (std::size_t i = 0; i < map_.size(); ++i) {
    // Offsets are counted in hunks: block 3 with hunks of 4096 bytes starts at byte 12288. The
    // entries get a CRC of 0, which DecodePacked does not compare for files without codecs.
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
  // Where the first data hunk lies. It becomes the running offset in the loop over the fields,
  // since the stream holds lengths but no offsets.
  std::uint64_t offset = GetBE(head + 4, 6);
  const auto mapCrc = static_cast<std::uint16_t>(GetBE(head + 10, 2));
  const unsigned lengthBits = head[12], selfBits = head[13], parentBits = head[14];
  if (fileBytes_ - header_.mapOffset - 16 < mapBytes) return Fail(OpenResult::Damaged, "its map runs past the end of the file");
  // The widths may not exceed what the entries hold: 24 bits for a length, and 32 bits are plenty
  // for a hunk number.
  if (lengthBits > 24 || selfBits > 32 || parentBits > 48) return Fail(OpenResult::Damaged, "its map does not decode");
  // A code of one bit a symbol names at most 274 hunks in three symbols (a
  // run of the longest count): a map shorter than that for its hunks is cut.
  if (hunks > 731 * mapBytes + 274) return Fail(OpenResult::Damaged, "its map is too short for its hunks");
  // Memory is taken only after the bound above. It comes from 8 bits a byte, 3 bits a run and 274
  // hunks a run: 8 / 3 * 274 is 730.67, rounded up to 731, with one more run as slack.
  map_.resize(static_cast<std::size_t>(hunks));
  std::vector<std::uint8_t> stream(static_cast<std::size_t>(mapBytes));
  if (file_.ReadAt(header_.mapOffset + 16, stream.data(), stream.size()) != stream.size())
    return Fail(OpenResult::Damaged, "its map cannot be read whole");
  BitReader bits(stream.data(), stream.size());
  HuffmanCode code;
  if (!ImportMapTree(bits, code)) return Fail(OpenResult::Damaged, "its map does not decode");
  // The type of each hunk, runs of one type coded by count.
  std::vector<std::uint8_t> types(map_.size());
  // Type 0 before the first hunk, as in EncodeMap, so a map may open with a run.
  std::uint8_t previous = 0;
  // How many hunks after the current one still take the previous type.
  std::uint64_t pending = 0;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (pending > 0) {
      types[i] = previous;
      --pending;
      continue;
    }
    const int symbol = code.Decode(bits);
    // 14 and 15 are valid only as run counts. Type 6 and 11 to 13 get through here and are refused
    // as parent references when the fields are read.
    if (symbol < 0 || symbol >= 14 || bits.Overrun()) return Fail(OpenResult::Damaged, "its map does not decode");
    if (symbol == 7 || symbol == 8) {
      // Counts come from the same code as the types, so their symbols must be read here, before
      // the next type.
      const int a = code.Decode(bits);
      const int b = symbol == 8 ? code.Decode(bits) : 0;
      if (a < 0 || b < 0) return Fail(OpenResult::Damaged, "its map does not decode");
      // One less than the run, because hunk i takes the type itself. Symbol 7 with 0 is a run of
      // 3: this hunk and 2 more. Symbol 8 with 0 and 7 leaves 25, a run of 26, and with 15 and 15
      // it leaves 273.
      pending = symbol == 7 ? 2 + static_cast<std::uint64_t>(a) : 18 + 16 * static_cast<std::uint64_t>(a) + b;
      if (pending > types.size() - i - 1) return Fail(OpenResult::Damaged, "its map names more hunks than it has");
      types[i] = previous;
      continue;
    }
    // A run symbol does not come this far, so `previous` is a real hunk type and a second run can
    // carry on from the first.
    types[i] = previous = static_cast<std::uint8_t>(symbol);
  }
  // Each hunk's fields.
  std::uint64_t lastSelf = 0;
  // The fields follow in hunk order right after the last symbol, read on from the same BitReader.
  // The first loop must have consumed exactly the symbols, or each width here would be read from
  // the wrong place.
  for (std::size_t i = 0; i < map_.size(); ++i) {
    MapEntry& e = map_[i];
    switch (types[i]) {
      case 0: case 1: case 2: case 3:
        e = {types[i], static_cast<std::uint32_t>(bits.Read(lengthBits)), offset, 0};
        e.crc = static_cast<std::uint16_t>(bits.Read(16));
        offset += e.length;
        // Checked now so that DecodePacked can look up the codec without asking whether the slot
        // is filled.
        if (header_.codecs[types[i]] == 0) return Fail(OpenResult::Damaged, "its map names an empty codec slot");
        break;
      case kStored:
        // The stream has only the CRC for a stored hunk. Its length is the hunk size, and MapCrc
        // counts it so.
        e = {kStored, header_.hunkBytes, offset, static_cast<std::uint16_t>(bits.Read(16))};
        offset += header_.hunkBytes;
        break;
      case kSelf:
        // Kept for symbols 9 and 10, which refer to it: 5 with its number, then 9 and 10, give the
        // hunks 5, 5 and 6. Whether the number names an earlier hunk is left to Locate.
        lastSelf = bits.Read(selfBits);
        e = {kSelf, 0, lastSelf, 0};
        break;
      case 9: e = {kSelf, 0, lastSelf, 0}; break;
      case 10: e = {kSelf, 0, ++lastSelf, 0}; break;
      default:
        return Fail(OpenResult::NeedsParent, "a CHD whose hunks come from a parent CHD");
    }
    if (bits.Overrun()) return Fail(OpenResult::Damaged, "its map runs past its own length");
    // MapEntry keeps 48 bits of the offset and would cut a larger one. Each step adds less than
    // 2^24, so the sum itself cannot wrap before this check sees it.
    if (offset >> 48) return Fail(OpenResult::Damaged, "its map does not decode");
  }
  // Taken over the expanded entries, so it covers the offsets and references worked out here as
  // well as the fields read.
  if (MapCrc(map_) != mapCrc) return Fail(OpenResult::Damaged, "its map does not match its checksum");
  return OpenResult::Ok;
}

// Follows at most one reference and leaves in `data` the entry whose bytes give hunk i. `i` is not
// checked and must be below the number of hunks.
HunkResult ChdReader::Locate(std::uint64_t i, MapEntry& data) const {
  const MapEntry* entry = &map_[static_cast<std::size_t>(i)];
  if (entry->type == kSelf) {
    // References name an earlier hunk that holds data; never another reference.
    if (entry->offset >= i) return {false, "it refers to hunk " + std::to_string(entry->offset) + ", not an earlier one"};
    entry = &map_[static_cast<std::size_t>(entry->offset)];
    if (entry->type == kSelf) return {false, "it refers to a hunk that is itself a reference"};
  }
  data = *entry;
  // Returns before the length check, which the length of 0 in such an entry would fail.
  if (data.type == kParent) return {};  // a hunk never written: zeros, no bytes
  // Holds the packed size to one hunk, which bounds the buffer ReadHunk makes for it.
  if (data.length == 0 || data.length > header_.hunkBytes) return {false, "its length in the map is not that of a hunk"};
  if (data.offset > fileBytes_ || fileBytes_ - data.offset < data.length)
    return {false, "the file ends before its bytes do", true};
  return {};
}

// `out` needs room for hunkBytes bytes, for the last hunk too. packed_ and codecs_ are shared by
// all calls, so one reader cannot run two of these at once; Locate and DecodePacked with buffers
// and codecs of the caller's own can do the same work side by side.
HunkResult ChdReader::ReadHunk(std::uint64_t i, std::uint8_t* out) {
  MapEntry data;
  if (HunkResult located = Locate(i, data); !located.ok) return located;
  // For a hunk of zeros the length is 0 and no bytes are asked for.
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
  // Type 4 is no slot number, so the table must not be indexed with it.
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
    // Kept apart from bad data, as this failure says nothing about the file.
    if (inflated.status == InflatedBlock::Status::InitFailed) return {false, "the compression library failed"};
    decoded = inflated.status == InflatedBlock::Status::Ok;
  } else if (codec == kHuff) {
    decoded = DecodeHuff(packed, data.length, out, hunkBytes);
  } else if (codec == kFlac) {
    decoded = DecodeFlac(packed, data.length, out, hunkBytes);
  } else if (codec == kZstd) {
    decoded = DecodeZstd(packed, data.length, out, hunkBytes);
  } else if (IsCdCodec(codec)) {
    // Only a disc with tracks has had its unit checked against the frame size, which
    // DecodeCdHunk's division relies on.
    decoded = disc_.IsCd() && DecodeCdHunk(codec, packed, data.length, out, codecs);
  }
  if (!decoded) return {false, "its " + TagText(codec) + " data does not decode to one hunk"};
  // Stored hunks of a file without a compressed map carry no CRC.
  if (header_.codecs[0] != 0 && Crc16(out, hunkBytes) != data.crc) return {false, "its bytes do not match its checksum"};
  return {};
}

// A CD hunk: a bitmap of the frames whose sync and parity were left out,
// the length of the sectors' stream (not for cdfl, whose FLAC frames end
// where they end), the sectors' stream, then the subcode's, in deflate or
// zstd.
bool ChdReader::DecodeCdHunk(std::uint32_t codec, const std::uint8_t* packed, std::size_t packedBytes,
                             std::uint8_t* out, Codecs& codecs) const {
  // Open made sure that a hunk is a whole number of units, so nothing is left over. A hunk of
  // 19,584 bytes is 8 frames: 18,816 bytes of sectors, 768 of subcode and a bitmap of one byte.
  const std::uint32_t frames = header_.hunkBytes / cd::kFrameBytes;
  const std::size_t sectorBytes = std::size_t{frames} * cd::kSectorBytes;
  const std::size_t subcodeBytes = std::size_t{frames} * cd::kSubcodeBytes;
  codecs.sectors.resize(sectorBytes);
  codecs.subcode.resize(subcodeBytes);
  const std::size_t bitmapBytes = (frames + 7) / 8;
  const std::uint8_t* bitmap = packed;
  std::size_t subcodeAt = 0;
  if (codec == kCdFlac) {
    // Two FLAC frames or more a hunk: the samples' count a quarter of the
    // hunk, halved until a frame holds at most one sector's samples.
    std::uint32_t block = static_cast<std::uint32_t>(sectorBytes / 4);
    while (block > cd::kSectorBytes) block /= 2;
    // This codec's stream begins with the FLAC frames at once, so no frame is rebuilt at the end.
    bitmap = nullptr;
    std::size_t consumed = 0;
    if (!FlacHunk(packed, packedBytes, codecs.sectors.data(), sectorBytes, block, true).Decode(&consumed) ||
        consumed > packedBytes)
      return false;
    // No length is stored for the sectors, so the place where libFLAC stopped is the only sign of
    // where the subcode begins.
    subcodeAt = consumed;
  } else {
    // The length field grows to three bytes for hunks of 65,536 bytes or more.
    const std::size_t lengthBytes = header_.hunkBytes < 65536 ? 2 : 3;
    if (packedBytes < bitmapBytes + lengthBytes) return false;
    const std::size_t baseBytes = static_cast<std::size_t>(GetBE(packed + bitmapBytes, static_cast<int>(lengthBytes)));
    const std::size_t baseAt = bitmapBytes + lengthBytes;
    // The check above showed that baseAt lies within the packed bytes, so the subtraction cannot
    // wrap.
    if (baseBytes > packedBytes - baseAt) return false;
    const std::uint8_t* base = packed + baseAt;
    bool ok = false;
    if (codec == kCdLzma) {
      ok = codecs.lzma.Decode(base, baseBytes, codecs.sectors.data(), sectorBytes);
    } else if (codec == kCdZlib) {
      const InflatedBlock inflated = codecs.deflate->Decode(base, baseBytes, static_cast<std::uint32_t>(sectorBytes),
                                                           static_cast<std::uint32_t>(sectorBytes), 0,
                                                           codecs.sectors.data());
      ok = inflated.status == InflatedBlock::Status::Ok;
    } else {
      ok = DecodeZstd(base, baseBytes, codecs.sectors.data(), sectorBytes);
    }
    if (!ok) return false;
    subcodeAt = baseAt + baseBytes;
  }
  const std::uint8_t* sub = packed + subcodeAt;
  // Whatever is left belongs to the subcode; both places that set subcodeAt have kept it within
  // packedBytes.
  const std::size_t subBytes = packedBytes - subcodeAt;
  // Only cdzs packs its subcode with zstd; the other three, cdlz and cdfl included, use deflate.
  if (codec == kCdZstd) {
    if (!DecodeZstd(sub, subBytes, codecs.subcode.data(), subcodeBytes)) return false;
  } else {
    const InflatedBlock inflated = codecs.deflate->Decode(sub, subBytes, static_cast<std::uint32_t>(subcodeBytes),
                                                         static_cast<std::uint32_t>(subcodeBytes), 0,
                                                         codecs.subcode.data());
    if (inflated.status != InflatedBlock::Status::Ok) return false;
  }
  // The two streams hold all sectors and all subcode one after another; here they are woven back
  // so that each frame has its sector first and its subcode behind it.
  for (std::uint32_t f = 0; f < frames; ++f) {
    std::uint8_t* frame = out + std::size_t{f} * cd::kFrameBytes;
    std::memcpy(frame, codecs.sectors.data() + std::size_t{f} * cd::kSectorBytes, cd::kSectorBytes);
    std::memcpy(frame + cd::kSectorBytes, codecs.subcode.data() + std::size_t{f} * cd::kSubcodeBytes,
                cd::kSubcodeBytes);
    // Bits count from the lowest of each byte: frame 10 is bit 2 of byte 1. The sector must
    // already be in place, as sync and parity are put back in the frame itself, and the CRC in
    // DecodePacked then covers them too.
    if (bitmap && (bitmap[f / 8] >> (f % 8) & 1)) cd::RebuildSyncAndEcc(frame);
  }
  return true;
}

}  // namespace tarvik::chd
