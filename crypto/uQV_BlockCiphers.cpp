// The abstract cipher root and the 64-bit block layer: key length check, stream and string helpers.
#include "crypto/uQV_BlockCiphers.h"

#include "core/QvError.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <vector>

namespace {

// Blocks per work buffer of the stream helpers.
constexpr std::size_t kWorkBufferBlocks = 512;

// The messages carry one "%d" for a number.
EQvError FormattedError(const std::string& Format, int Value) {
  std::string text = Format;
  if (auto at = text.find("%d"); at != std::string::npos) {
    text.replace(at, 2, std::to_string(Value));
  }
  return EQvError(text);
}

// Only ciphertext made by these classes is accepted: the count is 1 to BlockSize.
void CheckPaddingCount(int Count, int BlockSize) {
  if (Count == 0 || Count > BlockSize) {
    throw FormattedError("Invalid padding count %d.", Count);
  }
}

uint64_t LoadLE(const uint8_t* Bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) {
    value = (value << 8) | Bytes[i];
  }
  return value;
}

void StoreLE(uint64_t Value, uint8_t* Bytes) {
  for (int i = 0; i < 8; ++i) {
    Bytes[i] = static_cast<uint8_t>(Value >> (8 * i));
  }
}

// A stream that failed before (a file that did not open) must not pass for an empty one.
void CheckReadable(const std::istream& Stream) {
  if (!Stream) {
    throw EQvError("Could not read the input stream.");
  }
}

// Reads up to Count bytes; a short count means the end of the stream.
std::size_t ReadUpTo(std::istream& Stream, uint8_t* Buffer, std::size_t Count) {
  Stream.read(reinterpret_cast<char*>(Buffer), static_cast<std::streamsize>(Count));
  if (Stream.bad()) {
    throw EQvError("Could not read the input stream.");
  }
  return static_cast<std::size_t>(Stream.gcount());
}

void WriteAll(std::ostream& Stream, const uint8_t* Buffer, std::size_t Count) {
  Stream.write(reinterpret_cast<const char*>(Buffer), static_cast<std::streamsize>(Count));
  if (!Stream) {
    throw EQvError("Could not write the output stream.");
  }
}

} // namespace

void TBlockCipher::CheckKeyLength(int32_t Length) const {
  if (Length < MinKeyLength()) {
    throw FormattedError("Key must be at least %d bytes long.", MinKeyLength());
  }
}

int32_t TBlockCipher::CiphertextLength(int32_t PlaintextLength) const {
  return (PlaintextLength / BlockSize() + 1) * BlockSize();
}

int32_t TBlockCipher::MaxKeyLength() const { return MinKeyLength(); }

void TBlockCipher::EncryptStream(std::istream& Plaintext, std::ostream& Ciphertext) const {
  CheckReadable(Plaintext);
  const std::size_t blockSize = static_cast<std::size_t>(BlockSize());
  const std::size_t bufferSize = kWorkBufferBlocks * blockSize;
  std::vector<uint8_t> buffer(bufferSize);
  for (;;) {
    const std::size_t got = ReadUpTo(Plaintext, buffer.data(), bufferSize);
    const std::size_t whole = got / blockSize * blockSize;
    for (std::size_t at = 0; at < whole; at += blockSize) {
      EncryptBlock(buffer.data() + at);
    }
    if (got == bufferSize) {
      WriteAll(Ciphertext, buffer.data(), bufferSize);
      continue;
    }
    // A short read ends the stream: the block after the whole ones gets the rest and the count.
    // got < bufferSize, so that block still lies inside the buffer.
    const std::size_t count = blockSize - (got - whole);
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got),
              buffer.begin() + static_cast<std::ptrdiff_t>(whole + blockSize), uint8_t{0});
    buffer[whole + blockSize - 1] = static_cast<uint8_t>(count);
    EncryptBlock(buffer.data() + whole);
    WriteAll(Ciphertext, buffer.data(), whole + blockSize);
    return;
  }
}

void TBlockCipher::DecryptStream(std::istream& Ciphertext, std::ostream& Plaintext) const {
  CheckReadable(Ciphertext);
  const std::size_t blockSize = static_cast<std::size_t>(BlockSize());
  const std::size_t bufferSize = kWorkBufferBlocks * blockSize;

  const std::istream::pos_type start = Ciphertext.tellg();
  if (start == std::istream::pos_type(-1)) {
    throw EQvError("The ciphertext stream is not seekable.");
  }
  Ciphertext.seekg(0, std::ios::end);
  const std::istream::pos_type end = Ciphertext.tellg();
  const std::streamoff length = end - start;
  if (length <= 0 || length % static_cast<std::streamoff>(blockSize) != 0) {
    Ciphertext.seekg(start);
    throw FormattedError("Ciphertext length is not a multiple of %d.", BlockSize());
  }

  // Check the padding count of the last block before anything is written.
  std::vector<uint8_t> buffer(bufferSize);
  Ciphertext.seekg(end - static_cast<std::streamoff>(blockSize));
  if (ReadUpTo(Ciphertext, buffer.data(), blockSize) != blockSize) {
    throw EQvError("The ciphertext stream ended early.");
  }
  DecryptBlock(buffer.data());
  const int padding = buffer[blockSize - 1];
  Ciphertext.seekg(start);
  CheckPaddingCount(padding, BlockSize());

  auto remaining = static_cast<std::size_t>(length);
  while (remaining > 0) {
    const std::size_t chunk = std::min(bufferSize, remaining);
    if (ReadUpTo(Ciphertext, buffer.data(), chunk) != chunk) {
      throw EQvError("The ciphertext stream ended early.");
    }
    for (std::size_t at = 0; at < chunk; at += blockSize) {
      DecryptBlock(buffer.data() + at);
    }
    remaining -= chunk;
    WriteAll(Plaintext, buffer.data(), remaining == 0 ? chunk - padding : chunk);
  }
}

void T64BitBlockCipher::EncryptBlock(uint8_t* Plaintext) const {
  StoreLE(EncryptedBlock(LoadLE(Plaintext)), Plaintext);
}

void T64BitBlockCipher::DecryptBlock(uint8_t* Ciphertext) const {
  StoreLE(DecryptedBlock(LoadLE(Ciphertext)), Ciphertext);
}

std::string T64BitBlockCipher::EncryptedString(const std::string& Plaintext) const {
  const auto* text = reinterpret_cast<const uint8_t*>(Plaintext.data());
  const std::size_t length = Plaintext.size();
  const std::size_t whole = length / 8 * 8;
  const auto count = static_cast<uint8_t>(8 - (length - whole));

  std::string result(whole + 8, '\0');
  auto* out = reinterpret_cast<uint8_t*>(result.data());
  for (std::size_t at = 0; at < whole; at += 8) {
    StoreLE(EncryptedBlock(LoadLE(text + at)), out + at);
  }
  uint8_t last[8];
  std::fill(std::begin(last), std::end(last), count);
  std::copy(text + whole, text + length, last);
  StoreLE(EncryptedBlock(LoadLE(last)), out + whole);
  return result;
}

std::string T64BitBlockCipher::DecryptedString(const std::string& Ciphertext) const {
  const std::size_t length = Ciphertext.size();
  if (length == 0 || length % 8 != 0) {
    throw FormattedError("Ciphertext is not a multiple of %d bytes.", 8);
  }
  const auto* text = reinterpret_cast<const uint8_t*>(Ciphertext.data());

  // The last block first: it tells the result's length.
  uint8_t last[8];
  StoreLE(DecryptedBlock(LoadLE(text + length - 8)), last);
  const int count = last[7];
  CheckPaddingCount(count, 8);

  std::string result(length - static_cast<std::size_t>(count), '\0');
  auto* out = reinterpret_cast<uint8_t*>(result.data());
  std::copy(last, last + 8 - count, out + length - 8);
  for (std::size_t at = 0; at + 8 < length; at += 8) {
    StoreLE(DecryptedBlock(LoadLE(text + at)), out + at);
  }
  return result;
}
