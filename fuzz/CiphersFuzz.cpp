// The block ciphers' decryption of arbitrary input, padding included. The first byte chooses the
// cipher (bit 0: DES or Blowfish) and the key length (8 + the rest of the byte, within the input),
// then the key, then the ciphertext.
// Properties: decryption refuses with EQvError or gives a plaintext; the string and stream forms
// agree; an accepted plaintext encrypts to a ciphertext of the same length whose whole blocks
// before the last are the input's; every plaintext encrypts and decrypts back to itself.
#include <memory>
#include <sstream>
#include <string>

#include "core/QvError.h"
#include "crypto/uQV_BlockCiphers.h"
#include "fuzz/FuzzCheck.h"

namespace {

// Decrypts through the stream helper; nullopt-like empty flag when it refuses.
bool DecryptStream(const T64BitBlockCipher& aCipher, const std::string& aCiphertext, std::string& aPlaintext) {
  std::istringstream in(aCiphertext);
  std::ostringstream out;
  try {
    aCipher.DecryptStream(in, out);
  } catch (const EQvError&) {
    return false;
  }
  aPlaintext = out.str();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, std::size_t aSize) {
  if (aSize == 0) return 0;
  const bool blowfish = (aData[0] & 1) != 0;
  const std::size_t keyLength = 8 + (aData[0] >> 1) % (blowfish ? 65 : 1);  // Blowfish: 8 to 72 bytes
  if (aSize < 1 + keyLength) return 0;
  // The key schedule costs far more than a short decryption: the last cipher is kept while the
  // mutations leave its key alone.
  static std::string sKey;
  static std::unique_ptr<T64BitBlockCipher> sCipher;
  const std::string key = std::string(blowfish ? "B" : "D") + std::string(reinterpret_cast<const char*>(aData + 1), keyLength);
  if (sCipher == nullptr || key != sKey) {
    if (blowfish)
      sCipher = std::make_unique<TBlowfishCipher>(aData + 1, static_cast<int32_t>(keyLength));
    else
      sCipher = std::make_unique<TDESCipher>(aData + 1, static_cast<int32_t>(keyLength));
    sKey = key;
  }
  const T64BitBlockCipher* cipher = sCipher.get();
  const std::string input(reinterpret_cast<const char*>(aData + 1 + keyLength), aSize - 1 - keyLength);

  std::string plain;
  bool accepted = true;
  try {
    plain = cipher->DecryptedString(input);
  } catch (const EQvError&) {
    accepted = false;
  }
  std::string streamed;
  const bool streamAccepted = DecryptStream(*cipher, input, streamed);
  QV_FUZZ_CHECK(streamAccepted == accepted, "the string form %s, the stream form %s", accepted ? "accepts" : "refuses",
                streamAccepted ? "accepts" : "refuses");
  if (accepted) {
    QV_FUZZ_CHECK(streamed == plain, "the string and stream forms decrypt differently");
    const std::string again = cipher->EncryptedString(plain);
    QV_FUZZ_CHECK(again.size() == input.size(), "a %zu-byte plaintext from %zu bytes encrypts to %zu bytes",
                  plain.size(), input.size(), again.size());
    QV_FUZZ_CHECK(again.compare(0, input.size() - 8, input, 0, input.size() - 8) == 0,
                  "re-encrypting changed a whole block before the last");
  }

  // The input as a plaintext: both forms give back what went in.
  const std::string sealed = cipher->EncryptedString(input);
  QV_FUZZ_CHECK(cipher->DecryptedString(sealed) == input, "the string form does not give back its plaintext");
  std::istringstream in(input);
  std::ostringstream out;
  cipher->EncryptStream(in, out);
  std::string opened;
  QV_FUZZ_CHECK(DecryptStream(*cipher, out.str(), opened) && opened == input,
                "the stream form does not give back its plaintext");
  return 0;
}
