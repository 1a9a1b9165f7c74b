#pragma once
// A property a fuzz target asserts: when it does not hold, the input is a finding. The message goes
// to standard error and the process aborts, so libFuzzer saves the input as a crash.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define QV_FUZZ_CHECK(condition, ...)                                                    \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "fuzz property failed at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      std::fprintf(stderr, __VA_ARGS__);                                                 \
      std::fprintf(stderr, "\n");                                                        \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

// The fuzzer's bytes as a text view (XML readers take UTF-8 bytes as they come).
inline std::string_view FuzzText(const unsigned char* aData, std::size_t aSize) {
  return {reinterpret_cast<const char*>(aData), aSize};
}
