#pragma once
// Cryptographic primitives the driver needs: SHA-256, Base64 and the system's random generator.
// Each build takes them from its operating system's cryptography (OpenSSL here, CNG on Windows).
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

using QvSha256Digest = std::array<unsigned char, 32>;

// SHA-256 of aData. Raises EQvError when the system's implementation fails.
QvSha256Digest QvSha256(std::string_view aData);
// The same digest as 64 lower-case hex digits.
std::string QvSha256Hex(std::string_view aData);

// MD5 as 32 lower-case hex digits: only for HTTP Digest authentication, which names it.
std::string QvMd5Hex(std::string_view aData);

// Standard Base64 (RFC 4648 alphabet, '=' padding, no line breaks).
std::string QvBase64Encode(std::string_view aBytes);

// Strict Base64 decoding: length a multiple of 4, only the alphabet, at most two '=' and only at
// the end; no white space. On bad input returns false, leaves aBytes untouched and sets
// aBadPosition to the offending character's index (the text's length when the length is wrong).
bool QvBase64Decode(std::string_view aText, std::string& aBytes, std::size_t& aBadPosition);

// Fills aBuffer from the operating system's cryptographic random generator. Raises EQvError
// when it fails.
void QvRandomBytes(unsigned char* aBuffer, std::size_t aCount);

// Overwrites aBuffer with zeros in a way the compiler does not drop.
void QvSecureWipe(void* aBuffer, std::size_t aCount);
