#pragma once
// The published initial Blowfish tables: the hexadecimal fraction digits of pi, taken in order
// as the P-array and then the four S-boxes. Internal to the cipher.
#include "crypto/uQV_BlockCiphers.h"

namespace qv_blowfish {
extern const TBlowfishPArray kInitialPArray;
extern const TBlowfishSBox kInitialSBox1;
extern const TBlowfishSBox kInitialSBox2;
extern const TBlowfishSBox kInitialSBox3;
extern const TBlowfishSBox kInitialSBox4;
} // namespace qv_blowfish
