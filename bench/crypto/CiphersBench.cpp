// Throughput of the stream helpers and of the key schedules.
#include "crypto/uQV_BlockCiphers.h"

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

namespace {

// Both benchmarks build their ciphers from this 16-byte key, passing its size as the key length.
const std::string kKey = "Sixteen byte key";

template <typename Cipher>
void EncryptStream(benchmark::State& State) {
  // Built once outside the timed loop, so only the streaming is measured.
  const Cipher cipher(kKey.data(), static_cast<int32_t>(kKey.size()));
  const std::string plain(static_cast<std::size_t>(State.range(0)), 'x');
  for (auto _ : State) {
    std::istringstream in(plain);
    std::ostringstream out;
    cipher.EncryptStream(in, out);
    // Using the output's size keeps the encryption from being optimized away.
    benchmark::DoNotOptimize(out.str().size());
  }
  // Counts plaintext bytes: with Arg(1 << 20), each iteration adds 1048576 bytes.
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

template <typename Cipher>
void KeySchedule(benchmark::State& State) {
  for (auto _ : State) {
    // Built inside the loop, so every iteration pays the key schedule; the call below keeps the
    // cipher in use.
    const Cipher cipher(kKey.data(), static_cast<int32_t>(kKey.size()));
    benchmark::DoNotOptimize(cipher.EncryptedBlock(0));
  }
}

} // namespace

BENCHMARK(EncryptStream<TDESCipher>)->Arg(1 << 20);
BENCHMARK(EncryptStream<TBlowfishCipher>)->Arg(1 << 20);
BENCHMARK(KeySchedule<TDESCipher>);
BENCHMARK(KeySchedule<TBlowfishCipher>);
