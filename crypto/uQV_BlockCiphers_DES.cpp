// Single DES (FIPS 46-3) on 64-bit integers. Bits are numbered as the standard does: bit 1 is the
// most significant bit of the block. The fixed permutations run through byte lookup tables built
// once from the standard tables; the S-boxes are merged with the P permutation.
#include "crypto/uQV_BlockCiphers.h"

namespace {

// Entries number the input bits from 1 at the most significant bit, as Permute reads them. The
// same numbering holds for every table below.
constexpr uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// Widens the 32-bit right half to 48 bits. Each 6-bit group repeats the edge bits of its
// neighbours, so the table holds 32 and 1 twice.
constexpr uint8_t kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr uint8_t kPermutationP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Takes 56 of the 64 key bits and never lists 8, 16, …, 64. This is how the parity bits are
// ignored.
constexpr uint8_t kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The counts add up to 28, so after the sixteenth round C and D are back where they started.
constexpr uint8_t kLeftShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Rows of 16 entries; the row is chosen by the outer bits of the 6-bit input, the column by the inner.
constexpr uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Output bit j (from the most significant) takes input bit Table[j] of an InWidth-bit value.
uint64_t Permute(uint64_t In, int InWidth, const uint8_t* Table, int OutWidth) {
  uint64_t out = 0;
  for (int j = 0; j < OutWidth; ++j) {
    // Input bit Table[j] counts from the top. For example, entry 58 of a 64-bit input shifts right
    // by 6.
    out = (out << 1) | ((In >> (InWidth - Table[j])) & 1U);
  }
  return out;
}

// Each permutation only moves bits, so the whole result is the OR of its per-byte parts. This
// turns 64 single-bit steps into 8 lookups.
struct TDESTables {
  // Indexed by input byte (0 = most significant) and its value; a permutation is the OR of these.
  uint64_t Initial[8][256];
  // The inverse of Initial, built from the reversed table below.
  uint64_t Final[8][256];
  uint64_t Expansion[4][256];
  // S-box i followed by P, for each 6-bit input.
  uint32_t SP[8][64];
};

TDESTables BuildTables() {
  TDESTables t{};
  uint8_t finalPermutation[64];
  for (int i = 0; i < 64; ++i) {
    // If output bit i+1 takes input bit p, the inverse sends bit p back to position i+1. For
    // example, kInitialPermutation[0] = 58 gives finalPermutation[57] = 1.
    finalPermutation[kInitialPermutation[i] - 1] = static_cast<uint8_t>(i + 1);
  }
  for (int b = 0; b < 8; ++b) {
    for (uint64_t v = 0; v < 256; ++v) {
      // Places byte b at its position, with byte 0 shifted by 56 to the top, before permuting.
      t.Initial[b][v] = Permute(v << (56 - 8 * b), 64, kInitialPermutation, 64);
      t.Final[b][v] = Permute(v << (56 - 8 * b), 64, finalPermutation, 64);
    }
  }
  for (int b = 0; b < 4; ++b) {
    for (uint64_t v = 0; v < 256; ++v) {
      // The same for the 32-bit half: byte b is shifted by 24 - 8b.
      t.Expansion[b][v] = Permute(v << (24 - 8 * b), 32, kExpansion, 48);
    }
  }
  for (int i = 0; i < 8; ++i) {
    for (int x = 0; x < 64; ++x) {
      // The row is made of bits 5 and 0 of x, the column of bits 4 to 1. For x = 33 (100001), the
      // row is 2 | 1 = 3 and the column is 0, which is entry 48.
      const int row = ((x >> 4) & 2) | (x & 1);
      const int column = (x >> 1) & 0xF;
      // Puts S-box i's four output bits where the standard concatenation has them, S-box 0 in the
      // top nibble. OR-ing the eight SP entries therefore equals P over the whole output.
      const uint64_t s = uint64_t{kSBoxes[i][row * 16 + column]} << (28 - 4 * i);
      t.SP[i][x] = static_cast<uint32_t>(Permute(s, 32, kPermutationP, 32));
    }
  }
  return t;
}

const TDESTables& Tables() {
  // Built once, on first use; C++ makes this initialization thread-safe.
  static const TDESTables tables = BuildTables();
  return tables;
}

template <int Bytes>
uint64_t Lookup(const uint64_t (&Table)[Bytes][256], uint64_t Value) {
  uint64_t out = 0;
  for (int b = 0; b < Bytes; ++b) {
    // Byte 0 of the table is the most significant byte of a Bytes-wide value, matching the shifts
    // in BuildTables.
    out |= Table[b][(Value >> (8 * (Bytes - 1 - b))) & 0xFF];
  }
  return out;
}

// Rounds use the schedule from index 15 down to 0 to encrypt, and from 0 up to 15 to decrypt.
uint64_t Crypt(uint64_t Block, const TDESKeySchedule& Schedule, bool Encrypt) {
  const TDESTables& t = Tables();
  const uint64_t permuted = Lookup(t.Initial, Block);
  auto left = static_cast<uint32_t>(permuted >> 32);
  auto right = static_cast<uint32_t>(permuted);
  for (TDESKeyScheduleRange round = 0; round < 16; ++round) {
    // The schedule is stored backwards, so index 15 holds the first round's key. Encryption
    // therefore reads from 15 down, and decryption from 0 up, which uses the keys in reverse
    // order.
    const TDESRoundKey& key = Schedule[static_cast<std::size_t>(Encrypt ? 15 - round : round)];
    const uint64_t expanded = Lookup(t.Expansion, right);
    uint32_t f = 0;
    for (int i = 0; i < 8; ++i) {
      // Group i of the 48 expanded bits sits at shift 42 - 6i. XOR-ing it with the round key's
      // 6-bit value applies the key before the S-box, as the standard does.
      f |= t.SP[i][((expanded >> (42 - 6 * i)) & 0x3F) ^ key[static_cast<std::size_t>(i)]];
    }
    const uint32_t next = left ^ f;
    left = right;
    right = next;
  }
  // Putting right in the high half undoes the swap made by the sixteenth round, since the standard
  // does not swap after the last round.
  return Lookup(t.Final, (uint64_t{right} << 32) | left);
}

uint32_t RotateLeft28(uint32_t Value, int Count) {
  // Count is only 1 or 2, so neither shift reaches 32. The mask drops the bits pushed above bit
  // 27.
  return ((Value << Count) | (Value >> (28 - Count))) & 0x0FFFFFFFU;
}

} // namespace

TDESCipher::TDESCipher(const void* Key, int32_t Length) {
  // The length is checked before anything is read, so eight bytes are present when Length covers
  // the buffer.
  CheckKeyLength(Length);
  const auto* bytes = static_cast<const uint8_t*>(Key);
  uint64_t key = 0;
  // bytes[7] ends up most significant and bytes[0] least.
  for (int i = 7; i >= 0; --i) {
    key = (key << 8) | bytes[i];
  }
  const uint64_t choice1 = Permute(key, 64, kPermutedChoice1, 56);
  // The 56 chosen bits split into C, the top 28, and D, the low 28.
  auto c = static_cast<uint32_t>(choice1 >> 28);
  auto d = static_cast<uint32_t>(choice1 & 0x0FFFFFFFU);
  for (int round = 0; round < 16; ++round) {
    c = RotateLeft28(c, kLeftShifts[round]);
    d = RotateLeft28(d, kLeftShifts[round]);
    const uint64_t roundKey = Permute((uint64_t{c} << 28) | d, 56, kPermutedChoice2, 48);
    // Round round+1 fills slot 15 - round, giving the reversed order that Crypt expects.
    TDESRoundKey& slot = FKeySchedule[static_cast<std::size_t>(15 - round)];
    for (int i = 0; i < 8; ++i) {
      slot[static_cast<std::size_t>(i)] = static_cast<uint32_t>((roundKey >> (42 - 6 * i)) & 0x3F);
    }
  }
}

uint64_t TDESCipher::EncryptedBlock(uint64_t Plaintext) const {
  // Both directions share one schedule; only the direction flag differs.
  return Crypt(Plaintext, FKeySchedule, true);
}

uint64_t TDESCipher::DecryptedBlock(uint64_t Ciphertext) const {
  return Crypt(Ciphertext, FKeySchedule, false);
}
