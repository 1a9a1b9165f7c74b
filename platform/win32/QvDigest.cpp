// SHA-256 and random bytes from CNG (bcrypt). Base64 is our own code: crypt32's decoder skips
// white space and stray characters, and the driver must refuse those.
#include "platform/QvDigest.h"

#include <windows.h>
#include <bcrypt.h>

#include <utility>

#include "core/QvError.h"

namespace {

// The 64 characters in order of their 6-bit values; Base64Value below is its inverse.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for every character outside the alphabet, including '=', white space and line breaks,
// so the decoder rejects them unless the padding rule lets '=' through.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A CNG status is a success when it is non-negative; warnings and errors have the top bit set.
bool Ok(NTSTATUS aStatus) { return aStatus >= 0; }

// Hashes aData with the CNG algorithm aAlgorithm into aDigest (aSize bytes); false on failure.
bool Hash(LPCWSTR aAlgorithm, std::string_view aData, unsigned char* aDigest, ULONG aSize) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!Ok(BCryptOpenAlgorithmProvider(&alg, aAlgorithm, nullptr, 0))) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // When this fails, ok stays false: the feeding loop and the finish are skipped, hash is still
  // null and is not destroyed, but the provider is still closed.
  bool ok = Ok(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
  // BCryptHashData takes a ULONG length: feed large inputs in pieces.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(aData.data());
  std::size_t left = aData.size();
  while (ok && left > 0) {
    // 256 MiB at a time; a 600 MiB input goes in as 256 + 256 + 88 MiB.
    const ULONG piece = left > 0x10000000u ? 0x10000000u : static_cast<ULONG>(left);
    ok = Ok(BCryptHashData(hash, const_cast<PUCHAR>(p), piece, 0));
    p += piece;
    left -= piece;
  }
  // aSize must be the algorithm's digest length (32 for SHA-256, 16 for MD5).
  if (ok) ok = Ok(BCryptFinishHash(hash, aDigest, aSize, 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(alg, 0);
  return ok;
}

std::string Hex(const unsigned char* aBytes, std::size_t aCount) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(aCount * 2);
  for (std::size_t i = 0; i < aCount; ++i) {
    // High nibble first, in lower case: the byte 0xA7 gives "a7".
    hex += kHex[aBytes[i] >> 4];
    hex += kHex[aBytes[i] & 0xF];
  }
  return hex;
}

}  // namespace

QvSha256Digest QvSha256(std::string_view aData) {
  QvSha256Digest digest{};
  if (!Hash(BCRYPT_SHA256_ALGORITHM, aData, digest.data(), static_cast<ULONG>(digest.size())))
    throw EQvError("SHA-256 digest failed");
  return digest;
}

std::string QvSha256Hex(std::string_view aData) {
  const QvSha256Digest digest = QvSha256(aData);
  return Hex(digest.data(), digest.size());
}

std::string QvMd5Hex(std::string_view aData) {
  unsigned char digest[16];
  if (!Hash(BCRYPT_MD5_ALGORITHM, aData, digest, sizeof digest)) throw EQvError("MD5 digest failed");
  return Hex(digest, sizeof digest);
}

std::string QvBase64Encode(std::string_view aBytes) {
  std::string out;
  out.reserve((aBytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= aBytes.size(); i += 3) {
    // Three bytes make 24 bits, read as four 6-bit indexes: "Man" (0x4D616E) gives "TWFu".
    const unsigned v = static_cast<unsigned char>(aBytes[i]) << 16 | static_cast<unsigned char>(aBytes[i + 1]) << 8 |
                       static_cast<unsigned char>(aBytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = aBytes.size() - i;
  if (rest > 0) {
    // One leftover byte 'M' gives v = 0x4D0000 and "TQ=="; two leftover bytes "Ma" give "TWE=".
    unsigned v = static_cast<unsigned char>(aBytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(aBytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool QvBase64Decode(std::string_view aText, std::string& aBytes, std::size_t& aBadPosition) {
  const std::size_t n = aText.size();
  // The position reported is the text's length; empty text decodes to no bytes and succeeds.
  if (n % 4 != 0) {
    aBadPosition = n;
    return false;
  }
  std::string out;
  out.reserve(n / 4 * 3);
  for (std::size_t i = 0; i < n; i += 4) {
    const bool last = i + 4 == n;
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = aText[i + k];
      // '=' only in the last two places of the last group, and a first '=' must be followed by another.
      if (c == '=' && last && k >= 2 && (k == 3 || aText[n - 1] == '=')) {
        ++padding;
        v[k] = 0;
        continue;
      }
      v[k] = Base64Value(c);
      // A valid character after a '=' fails here too.
      if (v[k] < 0 || padding > 0) {
        aBadPosition = i + k;
        return false;
      }
    }
    // Padded places count as zero. One '=' leaves two bytes to emit, and two leave one.
    const unsigned bits = static_cast<unsigned>(v[0]) << 18 | static_cast<unsigned>(v[1]) << 12 |
                          static_cast<unsigned>(v[2]) << 6 | static_cast<unsigned>(v[3]);
    out += static_cast<char>(bits >> 16);
    if (padding < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(bits & 0xFF);
  }
  // aBytes is only replaced on success; on failure it keeps what it held.
  aBytes = std::move(out);
  return true;
}

void QvRandomBytes(unsigned char* aBuffer, std::size_t aCount) {
  while (aCount > 0) {
    // 1 MiB per call, within the ULONG count.
    const ULONG piece = aCount > (1u << 20) ? (1u << 20) : static_cast<ULONG>(aCount);
    if (!Ok(BCryptGenRandom(nullptr, aBuffer, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      throw EQvError("The system's random generator failed");
    aBuffer += piece;
    aCount -= piece;
  }
}

// Unlike a plain memset on a buffer that is never read again, SecureZeroMemory is not optimised
// away.
void QvSecureWipe(void* aBuffer, std::size_t aCount) { SecureZeroMemory(aBuffer, aCount); }
