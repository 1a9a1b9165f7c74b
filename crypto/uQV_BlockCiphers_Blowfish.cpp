// Blowfish with 16 rounds and the standard key schedule. A block's left half is the low 32 bits
// of its value, its right half the high 32 bits.
#include "crypto/uQV_BlockCiphers.h"

#include "crypto/uQV_BlockCiphers_BlowfishTables.h"

TBlowfishCipher::TBlowfishCipher(const void* Key, int32_t Length)
    : FSBox1(qv_blowfish::kInitialSBox1),
      FSBox2(qv_blowfish::kInitialSBox2),
      FSBox3(qv_blowfish::kInitialSBox3),
      FSBox4(qv_blowfish::kInitialSBox4) {
  CheckKeyLength(Length);
  const auto* bytes = static_cast<const uint8_t*>(Key);

  // Key bytes cycle from the first one; after 72 bytes the P-array is full.
  int32_t next = 0;
  for (std::size_t i = 0; i < FPArray.size(); ++i) {
    uint32_t word = 0;
    for (int b = 0; b < 4; ++b) {
      word = (word << 8) | bytes[next];
      next = (next + 1) % Length;
    }
    FPArray[i] = qv_blowfish::kInitialPArray[i] ^ word;
  }

  // Encrypting from an all-zero block replaces the P-array and then the S-boxes, two words a time.
  uint64_t block = 0;
  auto fill = [&](auto& Words) {
    for (std::size_t i = 0; i < Words.size(); i += 2) {
      block = EncryptedBlock(block);
      Words[i] = static_cast<uint32_t>(block);
      Words[i + 1] = static_cast<uint32_t>(block >> 32);
    }
  };
  fill(FPArray);
  fill(FSBox1);
  fill(FSBox2);
  fill(FSBox3);
  fill(FSBox4);
}

uint32_t TBlowfishCipher::Round(uint32_t Value) const {
  return ((FSBox1[Value >> 24] + FSBox2[(Value >> 16) & 0xFF]) ^ FSBox3[(Value >> 8) & 0xFF]) +
         FSBox4[Value & 0xFF];
}

// Two rounds per step, so the halves need no swapping until the end.
uint64_t TBlowfishCipher::EncryptedBlock(uint64_t Plaintext) const {
  auto left = static_cast<uint32_t>(Plaintext);
  auto right = static_cast<uint32_t>(Plaintext >> 32);
  for (std::size_t i = 0; i < 16; i += 2) {
    left ^= FPArray[i];
    right ^= Round(left);
    right ^= FPArray[i + 1];
    left ^= Round(right);
  }
  const uint32_t outLeft = right ^ FPArray[17];
  const uint32_t outRight = left ^ FPArray[16];
  return (uint64_t{outRight} << 32) | outLeft;
}

uint64_t TBlowfishCipher::DecryptedBlock(uint64_t Ciphertext) const {
  auto left = static_cast<uint32_t>(Ciphertext);
  auto right = static_cast<uint32_t>(Ciphertext >> 32);
  for (std::size_t i = 17; i > 1; i -= 2) {
    left ^= FPArray[i];
    right ^= Round(left);
    right ^= FPArray[i - 1];
    left ^= Round(right);
  }
  const uint32_t outLeft = right ^ FPArray[0];
  const uint32_t outRight = left ^ FPArray[1];
  return (uint64_t{outRight} << 32) | outLeft;
}
