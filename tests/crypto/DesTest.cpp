/*
 * Checks the DES cipher against published vectors and its handling of keys. The vectors are
 * big-endian values, but the cipher takes its key bytes least significant first. So each key goes
 * through LittleEndianBytes, while EncryptedBlock takes the plain value unchanged. In-place
 * EncryptBlock on the value's little-endian bytes must agree with the value form. Keys shorter
 * than 8 bytes throw EQvError, bytes after the eighth are ignored, and the low bit of each key
 * byte does not affect the result.
 */
#include "crypto/uQV_BlockCiphers.h"

#include "core/QvError.h"
#include "tests/crypto/CipherTestUtil.h"

#include <gtest/gtest.h>

namespace {

// One vector: key, plaintext and expected ciphertext, each written as the standard's big-endian
// value.
struct TDESVector {
  uint64_t Key;
  uint64_t Plain;
  uint64_t Cipher;
};

// Published DES vectors (standard byte order); the cipher takes key and block bytes reversed.
const TDESVector kVectors[] = {
    {0x0123456789ABCDEF, 0x4E6F772069732074, 0x3FA40E8A984D4815}, // "Now is t"
    {0x133457799BBCDFF1, 0x0123456789ABCDEF, 0x85E813540F0AB405},
    // Variable plaintext, variable key and S-box vectors of the NBS validation set.
    {0x0101010101010101, 0x8000000000000000, 0x95F8A5E5DD31D900},
    {0x0101010101010101, 0x4000000000000000, 0xDD7F121CA5015619},
    {0x0101010101010101, 0x2000000000000000, 0x2E8653104F3834EA},
    {0x0101010101010101, 0x0000000000000001, 0x166B40B44ABA4BD6},
    {0x8001010101010101, 0x0000000000000000, 0x95A8D72813DAA94D},
    {0x4001010101010101, 0x0000000000000000, 0x0EEC1487DD8C26D5},
    {0x7CA110454A1A6E57, 0x01A1D6D039776742, 0x690F5B0D9A26939B},
    {0x0131D9619DC1376E, 0x5CD54CA83DEF57DA, 0x7A389D10354BD271},
    {0x07A1133E4A0B2686, 0x0248D43806F67172, 0x868EBB51CAB4599A},
    {0x3849674C2602319E, 0x51454B582DDF440A, 0x7178876E01F19B2A},
};

TEST(DESCipher, PublishedVectorsWithReversedBytes) {
  for (const TDESVector& v : kVectors) {
    SCOPED_TRACE(testing::Message() << std::hex << "key " << v.Key << " plain " << v.Plain);
    const std::string key = LittleEndianBytes(v.Key);
    TDESCipher cipher(key.data(), 8);
    EXPECT_EQ(cipher.EncryptedBlock(v.Plain), v.Cipher);
    EXPECT_EQ(cipher.DecryptedBlock(v.Cipher), v.Plain);

    // In memory the block is the same value, little-endian.
    std::string block = LittleEndianBytes(v.Plain);
    // EncryptBlock and DecryptBlock overwrite the buffer in place, so the same string goes to
    // ciphertext and back.
    cipher.EncryptBlock(Raw(block));
    EXPECT_EQ(block, LittleEndianBytes(v.Cipher));
    cipher.DecryptBlock(Raw(block));
    EXPECT_EQ(block, LittleEndianBytes(v.Plain));
  }
}

TEST(DESCipher, KeyLengths) {
  EXPECT_EQ(TDESCipher("12345678", 8).MinKeyLength(), 8);
  // DES takes exactly 8 key bytes, so the minimum and maximum agree.
  EXPECT_EQ(TDESCipher("12345678", 8).MaxKeyLength(), 8);
  EXPECT_EQ(TDESCipher("12345678", 8).BlockSize(), 8);

  try {
    TDESCipher("1234567", 7);
    FAIL() << "a 7-byte key was accepted";
  } catch (const EQvError& e) {
    EXPECT_STREQ(e.what(), "Key must be at least 8 bytes long.");
  }

  // Only the first 8 bytes of a longer key count.
  const std::string key = LittleEndianBytes(0x0123456789ABCDEF) + LittleEndianBytes(0x133457799BBCDFF1);
  // The first 8 bytes are the first vector's key, reversed. The 16-byte key must therefore
  // reproduce that vector's ciphertext.
  TDESCipher longKey(key.data(), 16);
  EXPECT_EQ(longKey.EncryptedBlock(0x4E6F772069732074), 0x3FA40E8A984D4815U);
}

TEST(DESCipher, ParityBitsAreIgnored) {
  const std::string key = LittleEndianBytes(0x0123456789ABCDEF);
  // XOR with 0101…01 flips the lowest bit of every key byte. DES treats that bit as parity and
  // does not use it in the key schedule.
  const std::string flipped = LittleEndianBytes(0x0123456789ABCDEF ^ 0x0101010101010101);
  EXPECT_EQ(TDESCipher(key.data(), 8).EncryptedBlock(0x4E6F772069732074),
            TDESCipher(flipped.data(), 8).EncryptedBlock(0x4E6F772069732074));
}

} // namespace
