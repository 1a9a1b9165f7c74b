#pragma once
// Symmetric block ciphers of the framework: DES and Blowfish on 64-bit blocks behind one abstract
// interface, with helpers that encrypt whole streams and byte strings.
//
// An 8-byte block in memory and the 64-bit integer of EncryptedBlock/DecryptedBlock correspond
// little-endian (byte 0 is the least significant byte). Byte strings are std::string used as bytes.
// Every failure throws EQvError.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>

using TDESKeyScheduleRange = int;            // 0 .. 15
using TDESRoundKey = std::array<uint32_t, 8>; // eight 6-bit values, in S-box order
using TDESKeySchedule = std::array<TDESRoundKey, 16>;
using TBlowfishSBox = std::array<uint32_t, 256>;
using TBlowfishPArray = std::array<uint32_t, 18>;

class TBlockCipher {
public:
  virtual ~TBlockCipher() = default;

  // (PlaintextLength / BlockSize + 1) * BlockSize: the padding always adds 1 to BlockSize bytes.
  virtual int32_t CiphertextLength(int32_t PlaintextLength) const;

  // Encrypts Plaintext from its current position to its end into Ciphertext. The last byte of the
  // final block holds the padding count (1 to BlockSize); the padding bytes before it are zero.
  virtual void EncryptStream(std::istream& Plaintext, std::ostream& Ciphertext) const;
  // Decrypts Ciphertext from its current position to its end and drops the padding. The stream
  // must be seekable: its length and padding are checked before anything is written.
  virtual void DecryptStream(std::istream& Ciphertext, std::ostream& Plaintext) const;

  // One block of BlockSize bytes, in place.
  virtual void EncryptBlock(uint8_t* Plaintext) const = 0;
  virtual void DecryptBlock(uint8_t* Ciphertext) const = 0;

  virtual int32_t MinKeyLength() const = 0;
  // Informative only: longer keys are accepted.
  virtual int32_t MaxKeyLength() const;
  virtual int32_t BlockSize() const = 0;

protected:
  TBlockCipher() = default;
  TBlockCipher(const TBlockCipher&) = default;
  TBlockCipher& operator=(const TBlockCipher&) = default;
  // Every cipher's constructor calls this first, before computing its key schedule.
  void CheckKeyLength(int32_t Length) const;
};

class T64BitBlockCipher : public TBlockCipher {
public:
  int32_t BlockSize() const override { return 8; }

  // Block operations through EncryptedBlock/DecryptedBlock on the little-endian value of the bytes.
  void EncryptBlock(uint8_t* Plaintext) const override;
  void DecryptBlock(uint8_t* Ciphertext) const override;

  virtual uint64_t EncryptedBlock(uint64_t Plaintext) const = 0;
  virtual uint64_t DecryptedBlock(uint64_t Ciphertext) const = 0;

  // PKCS #5 style: every padding byte holds the count, so the result is 1 to 8 bytes longer.
  virtual std::string EncryptedString(const std::string& Plaintext) const;
  virtual std::string DecryptedString(const std::string& Ciphertext) const;
};

// Single DES (FIPS 46-3). The key is the first 8 bytes of the buffer as a little-endian integer;
// parity bits are ignored. With key and block bytes reversed the standard's vectors hold.
class TDESCipher : public T64BitBlockCipher {
public:
  TDESCipher(const void* Key, int32_t Length);

  uint64_t EncryptedBlock(uint64_t Plaintext) const override;
  uint64_t DecryptedBlock(uint64_t Ciphertext) const override;
  int32_t MinKeyLength() const override { return 8; }

private:
  // Round keys from the sixteenth round (index 0) down to the first (index 15).
  TDESKeySchedule FKeySchedule{};
};

// Blowfish, 16 rounds, with the published digits-of-pi tables and the standard key schedule. The
// left half of a block is the low 32 bits of its value, so in memory each half is a little-endian
// word. Keys longer than MaxKeyLength are accepted; bytes beyond the 72nd are never used.
class TBlowfishCipher : public T64BitBlockCipher {
public:
  TBlowfishCipher(const void* Key, int32_t Length);

  uint64_t EncryptedBlock(uint64_t Plaintext) const override;
  uint64_t DecryptedBlock(uint64_t Ciphertext) const override;
  int32_t MinKeyLength() const override { return 8; }
  int32_t MaxKeyLength() const override { return 56; }

private:
  uint32_t Round(uint32_t Value) const;

  TBlowfishSBox FSBox1{};
  TBlowfishSBox FSBox2{};
  TBlowfishSBox FSBox3{};
  TBlowfishSBox FSBox4{};
  TBlowfishPArray FPArray{};
};
