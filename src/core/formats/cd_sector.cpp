#include "core/formats/cd_sector.h"

#include <array>
#include <cstring>

namespace tarvik::cd {
namespace {

constexpr std::array<std::uint32_t, 256> MakeEdcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xD8018001u : 0u);
    table[i] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kEdcTable = MakeEdcTable();

// GF(2^8) with the polynomial 0x11D, alpha = 2.
struct Field {
  std::array<std::uint8_t, 512> exp{};
  std::array<std::uint8_t, 256> log{};
  constexpr Field() {
    unsigned x = 1;
    for (unsigned i = 0; i < 255; ++i) {
      exp[i] = exp[i + 255] = static_cast<std::uint8_t>(x);
      log[x] = static_cast<std::uint8_t>(i);
      x = (x << 1) ^ ((x & 0x80) ? 0x11D : 0);
    }
  }
};
constexpr Field kField;

// Multiplying by alpha^k for each position k of a codeword of up to 45
// bytes, as a table: row k maps a byte to its product.
struct Weights {
  std::array<std::array<std::uint8_t, 256>, 45> by{};
  std::uint8_t divThree[256]{};
  constexpr Weights() {
    for (unsigned k = 0; k < 45; ++k)
      for (unsigned v = 1; v < 256; ++v) by[k][v] = kField.exp[kField.log[v] + k];
    // 3 = alpha + 1 = alpha^25.
    for (unsigned v = 1; v < 256; ++v) divThree[v] = kField.exp[(kField.log[v] + 255 - kField.log[3]) % 255];
  }
};
constexpr Weights kWeights;

// Where each Q codeword's data lie in the area: codeword v (m = v / 2,
// plane v % 2) takes byte 2 * ((43m + 44j) mod 1118) + plane for j = 0-42.
struct QPlaces {
  std::uint16_t at[52][43]{};
  constexpr QPlaces() {
    for (unsigned v = 0; v < 52; ++v)
      for (unsigned j = 0; j < 43; ++j) at[v][j] = static_cast<std::uint16_t>(2 * ((43 * (v / 2) + 44 * j) % 1118) + v % 2);
  }
};
constexpr QPlaces kQPlaces;

// The two parity bytes of a codeword of `n` bytes whose data are `n - 2`
// bytes of `area` picked by `at`.
template <typename At>
inline void Parity(const std::uint8_t* area, unsigned n, At at, std::uint8_t& p0, std::uint8_t& p1) {
  std::uint8_t s0 = 0, s1 = 0;
  for (unsigned i = 0; i + 2 < n; ++i) {
    const std::uint8_t v = area[at(i)];
    s0 ^= v;
    s1 ^= kWeights.by[n - 1 - i][v];
  }
  p0 = kWeights.divThree[s0 ^ s1];
  p1 = s0 ^ p0;
}

// Computes P and Q of `sector` into `ecc` (kEccBytes).
void ComputeEcc(const std::uint8_t* sector, std::uint8_t* ecc) {
  // The area from the header (12) to the end of P (2247): 2236 bytes.
  std::uint8_t area[2236];
  std::memcpy(area, sector + 12, 2064);
  if (sector[15] == 2) std::memset(area, 0, 4);
  for (unsigned c = 0; c < 86; ++c)
    Parity(area, 26, [c](unsigned i) { return c + 86 * i; }, area[2064 + c], area[2150 + c]);
  std::memcpy(ecc, area + 2064, 172);
  for (unsigned v = 0; v < 52; ++v)
    Parity(area, 45, [v](unsigned j) { return kQPlaces.at[v][j]; }, ecc[172 + v], ecc[172 + 52 + v]);
}

std::uint8_t Bcd(std::uint32_t v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); }

}  // namespace

bool StartsWithSync(const std::uint8_t* sector) { return std::memcmp(sector, kSync, sizeof kSync) == 0; }

std::uint32_t Edc(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
  for (std::size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ kEdcTable[(crc ^ data[i]) & 0xFF];
  return crc;
}

void FillEcc(std::uint8_t* sector) { ComputeEcc(sector, sector + kEccStart); }

bool EccIsRebuildable(const std::uint8_t* sector) {
  if (!StartsWithSync(sector)) return false;
  std::uint8_t ecc[kEccBytes];
  ComputeEcc(sector, ecc);
  return std::memcmp(ecc, sector + kEccStart, kEccBytes) == 0;
}

void RebuildSyncAndEcc(std::uint8_t* sector) {
  std::memcpy(sector, kSync, sizeof kSync);
  FillEcc(sector);
}

void SwapSampleBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
  for (std::size_t b = 0; b + 1 < size; b += 2) {
    out[b] = in[b + 1];
    out[b + 1] = in[b];
  }
}

void WriteHeader(std::uint8_t* sector, std::uint32_t lba, std::uint8_t mode) {
  const std::uint32_t a = lba + kLeadInFrames;
  sector[12] = Bcd(a / (60 * kFramesPerSecond));
  sector[13] = Bcd(a / kFramesPerSecond % 60);
  sector[14] = Bcd(a % kFramesPerSecond);
  sector[15] = mode;
}

}  // namespace tarvik::cd
