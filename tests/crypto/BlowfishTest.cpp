#include "crypto/uQV_BlockCiphers.h"

#include "core/QvError.h"
#include "tests/crypto/CipherTestUtil.h"

#include <gtest/gtest.h>

namespace {

// The standard writes a block as two big-endian halves, left first; the cipher's value holds the
// left half in its low 32 bits.
uint64_t FromStandard(uint64_t Block) { return (Block << 32) | (Block >> 32); }

struct TBlowfishVector {
  uint64_t Key;
  uint64_t Plain;
  uint64_t Cipher;
};

// Published ECB vectors, key bytes in their standard order.
const TBlowfishVector kVectors[] = {
    {0x0000000000000000, 0x0000000000000000, 0x4EF997456198DD78},
    {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0x51866FD5B85ECB8A},
    {0x3000000000000000, 0x1000000000000001, 0x7D856F9A613063F2},
    {0x1111111111111111, 0x1111111111111111, 0x2466DD878B963C9D},
    {0x0123456789ABCDEF, 0x1111111111111111, 0x61F9C3802281B096},
    {0x1111111111111111, 0x0123456789ABCDEF, 0x7D0CC630AFDA1EC7},
    {0xFEDCBA9876543210, 0x0123456789ABCDEF, 0x0ACEAB0FC6A0A28D},
    {0x7CA110454A1A6E57, 0x01A1D6D039776742, 0x59C68245EB05282B},
    {0x0131D9619DC1376E, 0x5CD54CA83DEF57DA, 0xB1B8CC0B250F09A0},
};

TEST(BlowfishCipher, PublishedVectors) {
  for (const TBlowfishVector& v : kVectors) {
    SCOPED_TRACE(testing::Message() << std::hex << "key " << v.Key << " plain " << v.Plain);
    const std::string key = BigEndianBytes(v.Key);
    TBlowfishCipher cipher(key.data(), 8);
    EXPECT_EQ(cipher.EncryptedBlock(FromStandard(v.Plain)), FromStandard(v.Cipher));
    EXPECT_EQ(cipher.DecryptedBlock(FromStandard(v.Cipher)), FromStandard(v.Plain));

    // In memory each 4-byte half is reversed against the standard's byte string.
    std::string block = LittleEndianBytes(FromStandard(v.Plain));
    cipher.EncryptBlock(Raw(block));
    EXPECT_EQ(block, LittleEndianBytes(FromStandard(v.Cipher)));
  }
}

// Published variable-key-length set: the first n bytes of one key, plain FEDCBA9876543210.
TEST(BlowfishCipher, VariableKeyLengthVectors) {
  const uint8_t key[24] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87, 0x78, 0x69, 0x5A, 0x4B,
                           0x3C, 0x2D, 0x1E, 0x0F, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  const uint64_t expected[] = {
      0xE87A244E2CC85E82, 0x15750E7A4F4EC577, 0x122BA70B3AB64AE0, 0x3A833C9AFFC537F6,
      0x9409DA87A90F6BF2, 0x884F80625060B8B4, 0x1F85031C19E11968, 0x79D9373A714CA34F,
      0x93142887EE3BE15C, 0x03429E838CE2D14B, 0xA4299E27469FF67B, 0xAFD5AED1C1BC96A8,
      0x10851C0E3858DA9F, 0xE6F51ED79B9DB21F, 0x64A6E14AFD36B46F, 0x80C7D7D45A5479AD,
      0x05044B62FA52D080};
  for (int length = 8; length <= 24; ++length) {
    SCOPED_TRACE(length);
    TBlowfishCipher cipher(key, length);
    EXPECT_EQ(cipher.EncryptedBlock(FromStandard(0xFEDCBA9876543210)),
              FromStandard(expected[length - 8]));
  }
}

TEST(BlowfishCipher, KeyLengths) {
  const std::string key(80, '\0');
  TBlowfishCipher cipher(key.data(), 8);
  EXPECT_EQ(cipher.MinKeyLength(), 8);
  EXPECT_EQ(cipher.MaxKeyLength(), 56);
  EXPECT_EQ(cipher.BlockSize(), 8);

  try {
    TBlowfishCipher("abcd", 4);
    FAIL() << "a 4-byte key was accepted";
  } catch (const EQvError& e) {
    EXPECT_STREQ(e.what(), "Key must be at least 8 bytes long.");
  }
}

TEST(BlowfishCipher, LongKeysUseUpTo72Bytes) {
  std::string key(80, '\0');
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<char>(i * 37 + 11);
  }
  const uint64_t block = 0x0123456789ABCDEF;
  // 60 bytes are accepted beyond MaxKeyLength, and the bytes past 56 count.
  EXPECT_NE(TBlowfishCipher(key.data(), 60).EncryptedBlock(block),
            TBlowfishCipher(key.data(), 56).EncryptedBlock(block));
  EXPECT_NE(TBlowfishCipher(key.data(), 72).EncryptedBlock(block),
            TBlowfishCipher(key.data(), 71).EncryptedBlock(block));
  // Past the 72nd byte nothing changes.
  EXPECT_EQ(TBlowfishCipher(key.data(), 80).EncryptedBlock(block),
            TBlowfishCipher(key.data(), 72).EncryptedBlock(block));
}

} // namespace
