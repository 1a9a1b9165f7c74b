/*
 * Wraps OpenSSL for SHA-256 and MD5 digests, strict Base64 encoding and decoding, random bytes,
 * and memory wiping. Digests come back as raw bytes or lowercase hex. A failed OpenSSL call throws
 * EQvError. Decoding instead returns false and the index of the first bad character.
 */
#include "platform/QvDigest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <utility>

#include "core/QvError.h"

namespace {

bool IsBase64Alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Index of the first character that makes aText invalid, or npos; sets aPadding.
std::size_t FindBase64Fault(std::string_view aText, std::size_t& aPadding) {
  const std::size_t n = aText.size();
  aPadding = 0;
  // A length that is not a multiple of 4 reports n, the end of the text, as the fault position.
  if (n % 4 != 0) return n;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = aText[i];
    // '=' only in the last two places, and a first '=' must be followed by another.
    if (c == '=' && i + 2 >= n && (i + 1 == n || aText[n - 1] == '=')) {
      ++aPadding;
    } else if (!IsBase64Alphabet(c) || aPadding > 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

std::string Hex(const unsigned char* aBytes, std::size_t aCount) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(aCount * 2);
  for (std::size_t i = 0; i < aCount; ++i) {
    hex += kHex[aBytes[i] >> 4];
    hex += kHex[aBytes[i] & 0xF];
  }
  return hex;
}

}  // namespace

QvSha256Digest QvSha256(std::string_view aData) {
  QvSha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(aData.data(), aData.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    throw EQvError("SHA-256 digest failed");
  }
  return digest;
}

std::string QvSha256Hex(std::string_view aData) {
  const QvSha256Digest digest = QvSha256(aData);
  return Hex(digest.data(), digest.size());
}

std::string QvMd5Hex(std::string_view aData) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(aData.data(), aData.size(), digest, &length, EVP_md5(), nullptr) != 1) throw EQvError("MD5 digest failed");
  return Hex(digest, length);
}

std::string QvBase64Encode(std::string_view aBytes) {
  // The limit keeps the encoded length, (size + 2) / 3 * 4, within the int that EVP_EncodeBlock
  // takes and returns. The extra byte holds the NUL it writes, which the resize to written drops.
  if (aBytes.size() > static_cast<std::size_t>(INT_MAX / 4 * 3 - 3)) throw EQvError("Data too large for Base64");
  std::string out((aBytes.size() + 2) / 3 * 4 + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(aBytes.data()),
                                      static_cast<int>(aBytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

bool QvBase64Decode(std::string_view aText, std::string& aBytes, std::size_t& aBadPosition) {
  std::size_t padding = 0;
  const std::size_t fault = FindBase64Fault(aText, padding);
  if (fault != std::string_view::npos) {
    aBadPosition = fault;
    return false;
  }
  if (aText.size() > static_cast<std::size_t>(INT_MAX)) {
    aBadPosition = aText.size();
    return false;
  }
  // EVP_DecodeBlock yields 3 bytes for every 4 characters, padded places included. The padding is
  // trimmed after the call: "QQ==" decodes to 3 bytes and ends as 1.
  std::string out(aText.size() / 4 * 3, '\0');
  if (!aText.empty()) {
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(aText.data()),
                                        static_cast<int>(aText.size()));
    // This has no finer position to report, so the fault is given as index 0.
    if (decoded < 0 || static_cast<std::size_t>(decoded) != out.size()) {
      aBadPosition = 0;
      return false;
    }
  }
  out.resize(out.size() - padding);
  aBytes = std::move(out);
  return true;
}

void QvRandomBytes(unsigned char* aBuffer, std::size_t aCount) {
  while (aCount > 0) {
    // RAND_bytes takes an int count, so large requests are filled in pieces of at most 1 MiB.
    const int piece = aCount > 1u << 20 ? 1 << 20 : static_cast<int>(aCount);
    if (RAND_bytes(aBuffer, piece) != 1) throw EQvError("The system's random generator failed");
    aBuffer += piece;
    aCount -= static_cast<std::size_t>(piece);
  }
}

void QvSecureWipe(void* aBuffer, std::size_t aCount) { OPENSSL_cleanse(aBuffer, aCount); }
