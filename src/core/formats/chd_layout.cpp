#include "core/formats/chd_layout.h"

#include <nettle/sha1.h>

#include <algorithm>
#include <cstring>

namespace tarvik::chd {
namespace {

void PutBE(std::uint8_t* out, std::uint64_t value, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) {
    out[k] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

// Bits written from the most significant bit of each byte.
class BitWriter {
 public:
  void Put(std::uint64_t value, unsigned bits) {
    for (unsigned k = bits; k-- > 0;) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> k) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t used_ = 0;
};

// Bits needed to write `value` (0 for 0).
unsigned BitsFor(std::uint64_t value) {
  unsigned bits = 0;
  while (value >> bits) ++bits;
  return bits;
}

}  // namespace

struct Sha1::State {
  sha1_ctx context;
};

Sha1::Sha1() : state_(new State) { sha1_init(&state_->context); }
Sha1::~Sha1() { delete state_; }

void Sha1::Add(const std::uint8_t* data, std::size_t size) { sha1_update(&state_->context, size, data); }

Sha1Digest Sha1::Finish() {
  Sha1Digest digest;
  sha1_digest(&state_->context, digest.size(), digest.data());  // also starts over
  return digest;
}

Sha1Digest Sha1::Of(const std::uint8_t* data, std::size_t size) {
  Sha1 sha;
  sha.Add(data, size);
  return sha.Finish();
}

std::uint16_t Crc16(const std::uint8_t* data, std::size_t size, std::uint16_t crc) {
  static const auto table = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      std::uint16_t value = static_cast<std::uint16_t>(i << 8);
      for (int bit = 0; bit < 8; ++bit)
        value = static_cast<std::uint16_t>((value & 0x8000) ? (value << 1) ^ 0x1021 : value << 1);
      t[i] = value;
    }
    return t;
  }();
  for (std::size_t i = 0; i < size; ++i)
    crc = static_cast<std::uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

std::array<std::uint8_t, kHeaderBytes> EncodeHeader(const Header& header) {
  std::array<std::uint8_t, kHeaderBytes> out{};
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  PutBE(out.data() + 8, kHeaderBytes, 4);
  PutBE(out.data() + 12, kVersion, 4);
  for (int slot = 0; slot < 4; ++slot) PutBE(out.data() + 16 + 4 * slot, header.codecs[slot], 4);
  PutBE(out.data() + 32, header.logicalBytes, 8);
  PutBE(out.data() + 40, header.mapOffset, 8);
  PutBE(out.data() + 48, header.metaOffset, 8);
  PutBE(out.data() + 56, header.hunkBytes, 4);
  PutBE(out.data() + 60, header.unitBytes, 4);
  std::copy(header.rawSha1.begin(), header.rawSha1.end(), out.begin() + 64);
  std::copy(header.overallSha1.begin(), header.overallSha1.end(), out.begin() + 84);
  std::copy(header.parentSha1.begin(), header.parentSha1.end(), out.begin() + 104);
  return out;
}

std::vector<std::uint8_t> EncodeMetadata(std::uint32_t tag, std::uint8_t flags, const std::vector<std::uint8_t>& payload,
                                         std::uint64_t next) {
  std::vector<std::uint8_t> entry(16);
  PutBE(entry.data(), tag, 4);
  entry[4] = flags;
  PutBE(entry.data() + 5, payload.size(), 3);
  PutBE(entry.data() + 8, next, 8);
  entry.insert(entry.end(), payload.begin(), payload.end());
  return entry;
}

Sha1Digest OverallSha1(const Sha1Digest& raw, std::vector<MetadataChecksum> metadata) {
  std::vector<std::array<std::uint8_t, 24>> records;
  for (const MetadataChecksum& m : metadata) {
    std::array<std::uint8_t, 24> record{};
    PutBE(record.data(), m.tag, 4);
    std::copy(m.payloadSha1.begin(), m.payloadSha1.end(), record.begin() + 4);
    records.push_back(record);
  }
  std::sort(records.begin(), records.end());
  Sha1 sha;
  sha.Add(raw.data(), raw.size());
  for (const auto& record : records) sha.Add(record.data(), record.size());
  return sha.Finish();
}

std::uint16_t MapCrc(const std::vector<MapEntry>& entries) {
  std::uint16_t crc = 0xFFFF;
  for (const MapEntry& e : entries) {
    std::uint8_t raw[12];
    raw[0] = e.type;
    PutBE(raw + 1, e.length, 3);
    PutBE(raw + 4, e.offset, 6);
    PutBE(raw + 10, e.crc, 2);
    crc = Crc16(raw, sizeof raw, crc);
  }
  return crc;
}

// The plainest valid map: every one of the 16 symbols coded in 4 bits (the
// symbol's own value), one type symbol per hunk, then each hunk's fields.
std::vector<std::uint8_t> EncodeMap(const std::vector<MapEntry>& entries, std::uint32_t hunkBytes) {
  std::uint64_t firstOffset = 0;
  bool seenData = false;
  std::uint32_t longest = 0;
  std::uint64_t furthestSelf = 0;
  for (const MapEntry& e : entries) {
    if (e.type <= kStored) {
      if (!seenData) firstOffset = e.offset;
      seenData = true;
      longest = std::max(longest, e.type == kStored ? hunkBytes : e.length);
    } else if (e.type == kSelf) {
      furthestSelf = std::max(furthestSelf, e.offset);
    }
  }
  const unsigned lengthBits = BitsFor(longest);
  const unsigned selfBits = BitsFor(furthestSelf);
  BitWriter bits;
  for (int symbol = 0; symbol < 16; ++symbol) bits.Put(4, 4);  // every code 4 bits long
  for (const MapEntry& e : entries) bits.Put(e.type, 4);
  for (const MapEntry& e : entries) {
    if (e.type < kStored) {
      bits.Put(e.length, lengthBits);
      bits.Put(e.crc, 16);
    } else if (e.type == kStored) {
      bits.Put(e.crc, 16);
    } else if (e.type == kSelf) {
      bits.Put(e.offset, selfBits);
    }
  }
  std::vector<std::uint8_t> map(16);
  PutBE(map.data(), bits.Bytes().size(), 4);
  PutBE(map.data() + 4, firstOffset, 6);
  PutBE(map.data() + 10, MapCrc(entries), 2);
  map[12] = static_cast<std::uint8_t>(lengthBits);
  map[13] = static_cast<std::uint8_t>(selfBits);
  map[14] = 0;  // no parent references
  map[15] = 0;
  map.insert(map.end(), bits.Bytes().begin(), bits.Bytes().end());
  return map;
}

}  // namespace tarvik::chd
