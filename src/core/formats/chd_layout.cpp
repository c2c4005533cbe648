/*
 * Builds the parts of a CHD v5 file as byte strings: the header, metadata entries and the
 * compressed hunk map, with the checksums that tie them together. Nothing here touches a file, so
 * offsets come in from the caller and the bytes go back to it. EncodeMap does the most work: it
 * turns hunk types into symbols, gives the symbols Huffman lengths and canonical codes, writes
 * codes and hunk fields through one BitWriter, and puts a 16-byte header with MapCrc's sum in
 * front.
 */
#include "core/formats/chd_layout.h"

#include <nettle/sha1.h>

#include <algorithm>
#include <cstring>

namespace tarvik::chd {
namespace {

// Writes the low `bytes` bytes of the value, last byte first; higher bits are dropped without
// notice, so 0x123456 in two bytes gives 34 56. The caller must know that the value fits its
// field.
void PutBE(std::uint8_t* out, std::uint64_t value, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) {
    out[k] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

// Bits written from the most significant bit of each byte.
class BitWriter {
 public:
  // A zero byte is added whenever the last one is full, so the final byte is padded with zero
  // bits: Put(5, 3) on an empty writer gives 0xA0. A width of 0 writes nothing, which EncodeMap
  // relies on for fields whose width comes out as 0.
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
  // 255 gives 8 and 256 gives 9. The callers' values have at most 48 bits, which keeps the shift
  // below 64.
  unsigned bits = 0;
  while (value >> bits) ++bits;
  return bits;
}

}  // namespace

// Defined here so that the header needs no Nettle include. Sha1 owns it through a raw pointer, and
// its deleted copies keep the context from being freed twice.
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

std::string TagText(std::uint32_t tag) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>(tag >> shift);
    // A byte of 0x80 or more becomes '?' whether char is signed or not: it is either negative, so
    // below 0x20, or above 0x7E.
    text += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return text;
}

// The sum can be carried on: passing the result for one piece as `crc` for the next equals one
// call over both, which is how MapCrc chains its entries. Empty input returns `crc` unchanged.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t size, std::uint16_t crc) {
  // Eight bytes a step: table k holds a byte's CRC followed by k zero bytes.
  static const auto tables = [] {
    std::array<std::array<std::uint16_t, 256>, 8> t{};
    for (unsigned i = 0; i < 256; ++i) {
      std::uint16_t value = static_cast<std::uint16_t>(i << 8);
      for (int bit = 0; bit < 8; ++bit)
        value = static_cast<std::uint16_t>((value & 0x8000) ? (value << 1) ^ 0x1021 : value << 1);
      t[0][i] = value;
    }
    // Table k is table k - 1 with one more zero byte fed through the CRC, so the tables must be
    // filled in this order.
    for (int k = 1; k < 8; ++k)
      for (unsigned i = 0; i < 256; ++i)
        t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
    return t;
  }();
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint8_t* b = data + i;
    // The running CRC is 16 bits wide, so it mixes only with the first two bytes; the other six
    // are looked up bare. The first byte has seven more after it and so takes table 7, the last
    // takes table 0.
    crc = static_cast<std::uint16_t>(tables[7][((crc >> 8) ^ b[0]) & 0xFF] ^ tables[6][(crc ^ b[1]) & 0xFF] ^
                                     tables[5][b[2]] ^ tables[4][b[3]] ^ tables[3][b[4]] ^ tables[2][b[5]] ^
                                     tables[1][b[6]] ^ tables[0][b[7]]);
  }
  for (; i < size; ++i)
    crc = static_cast<std::uint16_t>((crc << 8) ^ tables[0][((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

// The fields fill the 124 bytes without a gap, the last SHA-1 at 104 to 123. ChdReader::Open reads
// the same offsets, so a change here needs one there.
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
  // The length field has 24 bits: a payload must stay below 16 MiB or its size is cut.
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
  // Sorted as bytes, big-endian tag first, so the sum does not depend on the order of the entries
  // in the file. Entries that are equal all stay in.
  std::sort(records.begin(), records.end());
  Sha1 sha;
  sha.Add(raw.data(), raw.size());
  for (const auto& record : records) sha.Add(record.data(), record.size());
  return sha.Finish();
}

std::uint16_t MapCrc(const std::vector<MapEntry>& entries) {
  std::uint16_t crc = 0xFFFF;
  for (const MapEntry& e : entries) {
    // Laid out byte by byte because MapEntry holds its fields in the machine's order. References
    // go in as type 5 with their full hunk number, not as the shorter symbols EncodeMap writes for
    // them.
    std::uint8_t raw[12];
    raw[0] = e.type;
    PutBE(raw + 1, e.length, 3);
    PutBE(raw + 4, e.offset, 6);
    PutBE(raw + 10, e.crc, 2);
    crc = Crc16(raw, sizeof raw, crc);
  }
  return crc;
}

namespace {

// Map symbols beyond the hunk types.
constexpr std::uint8_t kRleSmall = 7;   // the previous symbol, 3-18 times
constexpr std::uint8_t kRleLarge = 8;   // the previous symbol, 19-274 times
constexpr std::uint8_t kSelfSame = 9;   // the same hunk as the last reference
constexpr std::uint8_t kSelfNext = 10;  // the hunk after the last reference
// Run counts are written as symbols 0 to 15 of the same code, so all 16 values need room.
constexpr int kMapSymbols = 16;
// ImportMapTree refuses longer codes than this.
constexpr unsigned kMapMaxBits = 8;

// Code lengths of at most `maxBits` for symbols seen `counts` times: a
// Huffman code, its counts halved (never below one) until it fits. Unused
// symbols get 0; a lone symbol gets 1.
std::array<std::uint8_t, kMapSymbols> CodeLengths(std::array<std::uint64_t, kMapSymbols> counts, unsigned maxBits) {
  std::array<std::uint8_t, kMapSymbols> lengths{};
  for (;;) {
    struct Node {
      std::uint64_t weight;
      int left, right;  // children, or -1 for a leaf
      int symbol;
    };
    std::vector<Node> nodes;
    std::vector<int> live;
    for (int s = 0; s < kMapSymbols; ++s)
      if (counts[s] > 0) {
        live.push_back(static_cast<int>(nodes.size()));
        nodes.push_back({counts[s], -1, -1, s});
      }
    lengths.fill(0);
    // The tree of a single symbol is just its root at depth 0, which would give a code of no bits.
    if (live.size() == 1) {
      lengths[nodes[0].symbol] = 1;
      return lengths;
    }
    while (live.size() > 1) {
      // The two lightest, the earlier on a tie, so the code is the same every run.
      std::sort(live.begin(), live.end(), [&](int a, int b) {
        return nodes[a].weight != nodes[b].weight ? nodes[a].weight < nodes[b].weight : a < b;
      });
      nodes.push_back({nodes[live[0]].weight + nodes[live[1]].weight, live[0], live[1], -1});
      live.erase(live.begin(), live.begin() + 2);
      live.push_back(static_cast<int>(nodes.size()) - 1);
    }
    unsigned longest = 0;
    std::vector<std::pair<int, unsigned>> stack = {{live[0], 0}};
    while (!stack.empty()) {
      const auto [n, depth] = stack.back();
      stack.pop_back();
      if (nodes[n].left < 0) {
        lengths[nodes[n].symbol] = static_cast<std::uint8_t>(depth);
        longest = std::max(longest, depth);
      } else {
        stack.push_back({nodes[n].left, depth + 1});
        stack.push_back({nodes[n].right, depth + 1});
      }
    }
    // Halving flattens the weights. Ten symbols weighing 1, 1, 2, 4 and so on to 256 reach depth
    // 9; halved to 1, 1, 1, 2, 4 up to 128 they reach 8 and fit.
    if (longest <= maxBits) return lengths;
    for (std::uint64_t& c : counts)
      if (c > 0) c = std::max<std::uint64_t>(1, c / 2);
  }
}

// The codes the lengths give, longest codes first and numerically smallest,
// rising with the symbol within one length.
std::array<std::uint32_t, kMapSymbols> CanonicalCodes(const std::array<std::uint8_t, kMapSymbols>& lengths) {
  std::array<std::uint32_t, 33> count{}, first{};
  for (const std::uint8_t l : lengths) ++count[l];
  std::uint32_t start = 0;
  // Half the count of numbers used at one length is the first number free at the next shorter one.
  // Lengths 1, 2, 2 give the two long codes 00 and 01, then (0 + 2) / 2 = 1 for the short one.
  for (int l = 32; l > 0; --l) {
    first[l] = start;
    start = (start + count[l]) / 2;
  }
  std::array<std::uint32_t, kMapSymbols> codes{};
  for (int s = 0; s < kMapSymbols; ++s)
    if (lengths[s] > 0) codes[s] = first[lengths[s]]++;
  return codes;
}

// The lengths as the map's reader takes them: 4-bit values, a length of 1
// escaped as 1 1, runs of three or more as 1, length, count - 3.
void PutCodeLengths(BitWriter& bits, const std::array<std::uint8_t, kMapSymbols>& lengths) {
  for (int s = 0; s < kMapSymbols;) {
    int run = 1;
    while (s + run < kMapSymbols && lengths[s + run] == lengths[s]) ++run;
    if (lengths[s] == 1) {
      bits.Put(1, 4);
      bits.Put(1, 4);
      ++s;
    } else if (run < 3) {
      bits.Put(lengths[s], 4);
      ++s;
    } else {
      // The count less 3 must fit four bits, hence 18. Seven zeros in a row go out as 1, 0, 4.
      const int take = std::min(run, 18);
      bits.Put(1, 4);
      bits.Put(lengths[s], 4);
      bits.Put(static_cast<std::uint64_t>(take - 3), 4);
      s += take;
    }
  }
}

}  // namespace

// The map as chdman writes it: references to the same or the next hunk as
// the last one as symbols of their own, runs of one symbol counted, the
// symbols in a Huffman code of their own, then each hunk's fields.
std::vector<std::uint8_t> EncodeMap(const std::vector<MapEntry>& entries, std::uint32_t hunkBytes) {
  std::uint64_t firstOffset = 0;
  bool seenData = false;
  std::uint32_t longest = 0;
  std::uint64_t furthestSelf = 0;
  std::vector<std::uint8_t> types(entries.size());
  std::uint64_t lastSelf = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const MapEntry& e = entries[i];
    types[i] = static_cast<std::uint8_t>(e.type);
    if (e.type <= kStored) {
      // Only this first offset is stored; the reader finds the others by adding up lengths.
      if (!seenData) firstOffset = e.offset;
      seenData = true;
      // A stored hunk's length is not written to the stream, yet it widens the length field. The
      // reader fills in hunkBytes for it, so its entry must hold that length for the map's CRC to
      // agree.
      longest = std::max(longest, e.type == kStored ? hunkBytes : static_cast<std::uint32_t>(e.length));
    } else if (e.type == kSelf) {
      // lastSelf starts at 0 on both sides, so a first reference to hunk 0 already counts as the
      // same one. References to 5, 5, 6 become 5 with its number, then symbols 9 and 10.
      if (e.offset == lastSelf) types[i] = kSelfSame;
      else if (e.offset == lastSelf + 1) types[i] = kSelfNext;
      else furthestSelf = std::max<std::uint64_t>(furthestSelf, e.offset);
      lastSelf = e.offset;
    }
  }
  // Runs of the previous symbol (0 before the first) as counts.
  std::vector<std::uint8_t> symbols;
  std::uint8_t previous = 0;
  for (std::size_t i = 0; i < types.size();) {
    if (types[i] != previous) {
      previous = types[i];
      symbols.push_back(types[i++]);
      continue;
    }
    std::size_t run = 1;
    while (i + run < types.size() && types[i + run] == previous) ++run;
    i += run;
    while (run > 0) {
      // The excess over 19 fits one byte, split into two symbols of four bits. A run of 300
      // becomes 8, 15, 15 for 274 hunks and 8, 0, 7 for the other 26.
      if (run >= 19) {
        const std::size_t take = std::min<std::size_t>(run, 274);
        symbols.push_back(kRleLarge);
        symbols.push_back(static_cast<std::uint8_t>((take - 19) >> 4));
        symbols.push_back(static_cast<std::uint8_t>((take - 19) & 15));
        run -= take;
      } else if (run >= 3) {
        symbols.push_back(kRleSmall);
        symbols.push_back(static_cast<std::uint8_t>(run - 3));
        run = 0;
      } else {
        symbols.push_back(previous);
        --run;
      }
    }
  }
  std::array<std::uint64_t, kMapSymbols> counts{};
  for (const std::uint8_t s : symbols) ++counts[s];
  const std::array<std::uint8_t, kMapSymbols> lengths = CodeLengths(counts, kMapMaxBits);
  const std::array<std::uint32_t, kMapSymbols> codes = CanonicalCodes(lengths);

  const unsigned lengthBits = BitsFor(longest);
  const unsigned selfBits = BitsFor(furthestSelf);
  BitWriter bits;
  PutCodeLengths(bits, lengths);
  for (const std::uint8_t s : symbols) bits.Put(codes[s], lengths[s]);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const MapEntry& e = entries[i];
    if (e.type < kStored) {
      bits.Put(e.length, lengthBits);
      bits.Put(e.crc, 16);
    } else if (e.type == kStored) {
      bits.Put(e.crc, 16);
    } else if (types[i] == kSelf) {
      // Symbols 9 and 10 carry no number, so the test is on the symbol and not on the entry's
      // type.
      bits.Put(e.offset, selfBits);
    }
  }
  std::vector<std::uint8_t> map(16);
  // Counts the bit stream alone, without these 16 bytes.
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
