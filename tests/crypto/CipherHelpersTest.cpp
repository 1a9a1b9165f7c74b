// Stream and string helpers, run for both ciphers.
#include "crypto/uQV_BlockCiphers.h"

#include "core/QvError.h"
#include "tests/crypto/CipherTestUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>

namespace {

// Pairs a display name with a factory, so each parameterized test builds its own fresh cipher.
struct TCipherCase {
  const char* Name;
  std::function<std::unique_ptr<T64BitBlockCipher>()> Make;
};
// Test listings show the case's name rather than the bytes of the object.
void PrintTo(const TCipherCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

// Sixteen bytes, which meets the 8-byte minimum of both ciphers.
const std::string kKey = "Sixteen byte key";

// The seed is fixed per call, so each run gets the same bytes. Each generator output is cut to its
// low byte.
std::string RandomBytes(std::size_t Length, unsigned Seed) {
  std::mt19937 generator(Seed);
  std::string bytes(Length, '\0');
  for (char& c : bytes) {
    c = static_cast<char>(generator());
  }
  return bytes;
}

// Encrypts a whole string from position zero and returns what was written, so stream output can be
// compared byte for byte.
std::string EncryptStreamOf(const TBlockCipher& Cipher, const std::string& Plain) {
  std::istringstream in(Plain);
  std::ostringstream out;
  Cipher.EncryptStream(in, out);
  return out.str();
}

std::string DecryptStreamOf(const TBlockCipher& Cipher, const std::string& Encrypted) {
  std::istringstream in(Encrypted);
  std::ostringstream out;
  Cipher.DecryptStream(in, out);
  return out.str();
}

// Decrypts every block without removing anything: what the padding really holds.
std::string RawDecrypt(const TBlockCipher& Cipher, std::string Encrypted) {
  // Steps in 8-byte blocks and removes nothing, so the padding stays visible. The input length is
  // expected to be a multiple of 8.
  for (std::size_t at = 0; at < Encrypted.size(); at += 8) {
    Cipher.DecryptBlock(Raw(Encrypted) + at);
  }
  return Encrypted;
}

// Encrypts block by block with no padding added. This lets a test forge ciphertext whose last
// plaintext byte it chooses.
std::string RawEncrypt(const TBlockCipher& Cipher, std::string Plain) {
  for (std::size_t at = 0; at < Plain.size(); at += 8) {
    Cipher.EncryptBlock(Raw(Plain) + at);
  }
  return Plain;
}

// Turns an EQvError into its message and success into "no error", so expected outcomes compare as
// strings. Other exception types pass through.
template <typename Action>
std::string ErrorOf(Action&& Run) {
  try {
    Run();
  } catch (const EQvError& e) {
    return e.what();
  }
  return "no error";
}

class CipherHelpers : public testing::TestWithParam<TCipherCase> {
protected:
  // Built per test from the parameter, so no cipher object is shared between tests.
  std::unique_ptr<T64BitBlockCipher> Cipher = GetParam().Make();
};

TEST_P(CipherHelpers, CiphertextLength) {
  // Rounds up to the next multiple of 8, adding a full block when the length is already aligned: 0
  // gives 8, 8 gives 16, and 4096 gives 4104.
  const std::pair<int32_t, int32_t> cases[] = {{0, 8}, {1, 8}, {7, 8}, {8, 16}, {9, 16}, {4096, 4104}};
  for (const auto& [plain, expected] : cases) {
    EXPECT_EQ(Cipher->CiphertextLength(plain), expected) << plain;
  }
}

TEST_P(CipherHelpers, StringRoundTripsWithCountPadding) {
  const std::size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 100, 1000};
  for (std::size_t length : lengths) {
    SCOPED_TRACE(length);
    const std::string plain = RandomBytes(length, static_cast<unsigned>(length));
    const std::string encrypted = Cipher->EncryptedString(plain);
    // Padding is 1 to 8 bytes, never 0: length 8 gives 8 - 0 = 8, and length 9 gives 8 - 1 = 7.
    const std::size_t count = 8 - length % 8;
    ASSERT_EQ(encrypted.size(), length + count);
    EXPECT_EQ(encrypted.size(), static_cast<std::size_t>(Cipher->CiphertextLength(static_cast<int32_t>(length))));
    // Every padding byte holds the count; the blocks are encrypted one by one.
    EXPECT_EQ(RawDecrypt(*Cipher, encrypted), plain + std::string(count, static_cast<char>(count)));
    EXPECT_EQ(Cipher->DecryptedString(encrypted), plain);
  }
}

TEST_P(CipherHelpers, DecryptedStringRejectsPartialBlocks) {
  for (const std::string& bad : {std::string(), std::string(7, 'x'), std::string(17, 'x')}) {
    EXPECT_EQ(ErrorOf([&] { Cipher->DecryptedString(bad); }), "Ciphertext is not a multiple of 8 bytes.")
        << bad.size();
  }
}

TEST_P(CipherHelpers, StreamRoundTrips) {
  // The lengths sit just below, at and above multiples of 8 and of 4096, so the input ends inside
  // or on a block or chunk boundary.
  const std::size_t lengths[] = {0, 1, 7, 8, 9, 4087, 4088, 4095, 4096, 4097, 8192, 10000};
  for (std::size_t length : lengths) {
    SCOPED_TRACE(length);
    const std::string plain = RandomBytes(length, static_cast<unsigned>(length) + 1000);
    const std::string encrypted = EncryptStreamOf(*Cipher, plain);
    ASSERT_EQ(encrypted.size(), static_cast<std::size_t>(Cipher->CiphertextLength(static_cast<int32_t>(length))));
    // Only the last byte carries the count; the bytes before it are zero.
    const std::size_t count = 8 - length % 8;
    // Stream padding differs from string padding. For length 9, it is six zero bytes followed by a
    // 7.
    std::string expected = plain + std::string(count, '\0');
    expected.back() = static_cast<char>(count);
    EXPECT_EQ(RawDecrypt(*Cipher, encrypted), expected);
    EXPECT_EQ(DecryptStreamOf(*Cipher, encrypted), plain);
  }
}

TEST_P(CipherHelpers, EmptyStreamIsOnePaddingBlock) {
  const std::string encrypted = EncryptStreamOf(*Cipher, "");
  EXPECT_EQ(encrypted.size(), 8U);
  EXPECT_EQ(DecryptStreamOf(*Cipher, encrypted), "");
}

// Both helpers start from the stream's current position rather than its start, so the six-byte
// prefix is skipped on each side.
TEST_P(CipherHelpers, StreamsStartAtTheCurrentPosition) {
  const std::string plain = RandomBytes(100, 7);
  std::istringstream source("HEADER" + plain);
  source.seekg(6);
  std::ostringstream encrypted;
  Cipher->EncryptStream(source, encrypted);
  EXPECT_EQ(encrypted.str(), EncryptStreamOf(*Cipher, plain));

  std::istringstream sealed("PREFIX" + encrypted.str());
  sealed.seekg(6);
  std::ostringstream decrypted;
  Cipher->DecryptStream(sealed, decrypted);
  EXPECT_EQ(decrypted.str(), plain);
}

TEST_P(CipherHelpers, DecryptStreamRejectsPartialBlocks) {
  const std::string encrypted = EncryptStreamOf(*Cipher, "some text");
  // Covers an empty input, one truncated to 7 bytes, and one with a byte too many. Each must fail
  // without writing output.
  for (const std::string& bad : {std::string(), encrypted.substr(0, 7), encrypted + "x"}) {
    std::istringstream in(bad);
    std::ostringstream out;
    EXPECT_EQ(ErrorOf([&] { Cipher->DecryptStream(in, out); }), "Ciphertext length is not a multiple of 8.")
        << bad.size();
    EXPECT_EQ(out.str(), "");
  }
  // A stream positioned at its end holds no ciphertext either.
  std::istringstream atEnd(encrypted);
  atEnd.seekg(0, std::ios::end);
  std::ostringstream out;
  EXPECT_EQ(ErrorOf([&] { Cipher->DecryptStream(atEnd, out); }), "Ciphertext length is not a multiple of 8.");
}

TEST_P(CipherHelpers, FailedInputStreamIsAnError) {
  for (bool encrypt : {true, false}) {
    // The path cannot be opened, so the ifstream starts in a failed state. Both directions must
    // report this and write nothing.
    std::ifstream missing("/nonexistent/cipher-input.bin", std::ios::binary);
    std::ostringstream out;
    EXPECT_EQ(ErrorOf([&] {
                encrypt ? Cipher->EncryptStream(missing, out) : Cipher->DecryptStream(missing, out);
              }),
              "Could not read the input stream.");
    EXPECT_EQ(out.str(), "");
  }
}

// A last block whose count is 0 or above the block size was not made by these helpers; it is
// refused before anything is written.
TEST_P(CipherHelpers, BadPaddingCountIsAnError) {
  // Counts 0, 9 and 255 all fall outside 1 to 8. The byte 0xFF is reported as 255, its unsigned
  // value, not as a negative char.
  const std::pair<char, const char*> cases[] = {{0, "Invalid padding count 0."},
                                                {9, "Invalid padding count 9."},
                                                {static_cast<char>(0xFF), "Invalid padding count 255."}};
  for (const auto& [count, message] : cases) {
    // 4112 bytes is a multiple of 8, so RawEncrypt covers every byte. The forged count then sits
    // in the last block of an input longer than 4096 bytes.
    std::string plain = RandomBytes(4096 + 16, 3);
    plain.back() = count;
    const std::string forged = RawEncrypt(*Cipher, plain);
    EXPECT_EQ(ErrorOf([&] { Cipher->DecryptedString(forged); }), message);
    std::istringstream in(forged);
    std::ostringstream out;
    EXPECT_EQ(ErrorOf([&] { Cipher->DecryptStream(in, out); }), message);
    EXPECT_EQ(out.str(), "");
  }
}

// Every test runs once for DES and once for Blowfish. The name generator puts each case's Name
// into the test listing.
INSTANTIATE_TEST_SUITE_P(
    Ciphers, CipherHelpers,
    testing::Values(TCipherCase{"DES", [] { return std::unique_ptr<T64BitBlockCipher>(
                                             new TDESCipher(kKey.data(), static_cast<int32_t>(kKey.size()))); }},
                    TCipherCase{"Blowfish", [] { return std::unique_ptr<T64BitBlockCipher>(
                                                  new TBlowfishCipher(kKey.data(), static_cast<int32_t>(kKey.size()))); }}),
    [](const testing::TestParamInfo<TCipherCase>& info) { return std::string(info.param.Name); });

} // namespace
