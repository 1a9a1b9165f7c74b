// SHA-256, Base64 and random bytes against published vectors; the same cases run on every build.
#include <gtest/gtest.h>

#include <string>

#include "platform/QvDigest.h"

namespace {

// One SHA-256 vector. fName becomes the gtest case name through the generator lambda below, so it
// must be a valid identifier and unique among the cases. fInput is a std::string so that an
// embedded NUL and a million-byte input keep their full length.
struct Sha256Case {
  const char* fName;
  std::string fInput;
  const char* fHex;
};

// A parameterized fixture with no state of its own. Each Sha256Case listed in the instantiation
// below runs MatchPublishedDigest once.
class Sha256Vectors : public testing::TestWithParam<Sha256Case> {};

TEST_P(Sha256Vectors, MatchPublishedDigest) { EXPECT_EQ(QvSha256Hex(GetParam().fInput), GetParam().fHex); }

// The lambda turns each case's fName into the test name, so a failure reads as
// Digest/Sha256Vectors.MatchPublishedDigest/MillionA rather than as a bare index.
INSTANTIATE_TEST_SUITE_P(
    Digest, Sha256Vectors,
    testing::Values(
        Sha256Case{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        Sha256Case{"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Sha256Case{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        Sha256Case{"MillionA", std::string(1000000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        Sha256Case{"EmbeddedNul", std::string("a\0b", 3),
                   "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"}),
    [](const testing::TestParamInfo<Sha256Case>& aInfo) { return std::string(aInfo.param.fName); });

TEST(Digest, Md5MatchesPublishedDigests) {
  EXPECT_EQ(QvMd5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(QvMd5Hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
}

// The raw array and the hex form must agree. Byte 0 and byte 31 are checked against the first two
// and the last two hex digits of the "abc" vector above: ba and ad.
TEST(Digest, RawDigestMatchesHex) {
  const QvSha256Digest d = QvSha256("abc");
  EXPECT_EQ(d[0], 0xba);
  EXPECT_EQ(d[31], 0xad);
}

struct Base64Case {
  const char* fName;
  std::string fBytes;
  const char* fText;
};

class Base64Vectors : public testing::TestWithParam<Base64Case> {};

// Decoding starts from a non-empty output ("old") and a non-zero position. Success must replace
// the output entirely rather than append to it.
TEST_P(Base64Vectors, EncodeAndDecodeBothWays) {
  EXPECT_EQ(QvBase64Encode(GetParam().fBytes), GetParam().fText);
  std::string bytes = "old";
  std::size_t bad = 99;
  ASSERT_TRUE(QvBase64Decode(GetParam().fText, bytes, bad));
  EXPECT_EQ(bytes, GetParam().fBytes);
}

INSTANTIATE_TEST_SUITE_P(Digest, Base64Vectors,
                         testing::Values(Base64Case{"Empty", "", ""}, Base64Case{"F", "f", "Zg=="},
                                         Base64Case{"Fo", "fo", "Zm8="}, Base64Case{"Foo", "foo", "Zm9v"},
                                         Base64Case{"Foobar", "foobar", "Zm9vYmFy"},
                                         Base64Case{"HighBytes", std::string("\xff\xfe\x00\x80", 4), "//4AgA=="}),
                         [](const testing::TestParamInfo<Base64Case>& aInfo) { return std::string(aInfo.param.fName); });

// fBadPosition is the zero-based index that QvBase64Decode must report for the first character it
// refuses.
struct BadBase64Case {
  const char* fName;
  std::string fText;
  std::size_t fBadPosition;
};

class Base64Refused : public testing::TestWithParam<BadBase64Case> {};

// On refusal the output must keep the text it was passed in. The position must be overwritten from
// the 99 it starts with.
TEST_P(Base64Refused, NamesTheFirstBadCharacter) {
  std::string bytes = "untouched";
  std::size_t bad = 99;
  EXPECT_FALSE(QvBase64Decode(GetParam().fText, bytes, bad));
  EXPECT_EQ(bad, GetParam().fBadPosition);
  EXPECT_EQ(bytes, "untouched");
}

// A length that is not a multiple of four is reported at the length itself: "Zm9" gives 3 and the
// nine-character "Zm9v\nYmFy" gives 9. Text of a valid length names the offending character, as
// with the space at index 3 or the first '=' at index 2 of "Zg==Zm9v".
INSTANTIATE_TEST_SUITE_P(Digest, Base64Refused,
                         testing::Values(BadBase64Case{"LengthNotMultipleOfFour", "Zm9", 3},
                                         BadBase64Case{"LineBreak", "Zm9v\nYmFy", 9},
                                         BadBase64Case{"SpaceInside", "Zm9 YmFy", 3},
                                         BadBase64Case{"UrlAlphabet", "Zm9-YmFy", 3},
                                         BadBase64Case{"PaddingInTheMiddle", "Zg==Zm9v", 2},
                                         BadBase64Case{"ThreePaddings", "Z===", 1},
                                         BadBase64Case{"LonePaddingBeforeLast", "Zm=v", 2},
                                         BadBase64Case{"OnlyPadding", "====", 0}),
                         [](const testing::TestParamInfo<BadBase64Case>& aInfo) { return std::string(aInfo.param.fName); });

TEST(Digest, RandomBytesFillTheWholeBuffer) {
  // 64 bytes all zero by chance is 2^-512: a buffer left untouched shows up here.
  unsigned char a[64] = {};
  unsigned char b[64] = {};
  // Two separate fills must differ. Equal buffers would show a source that repeats itself or
  // writes a fixed pattern.
  QvRandomBytes(a, sizeof a);
  QvRandomBytes(b, sizeof b);
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), sizeof a), std::string(64, '\0'));
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), sizeof a), std::string(reinterpret_cast<char*>(b), sizeof b));
  // The wipe is checked by reading the same buffer back: every one of its 64 bytes must be zero
  // afterwards.
  QvSecureWipe(a, sizeof a);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a), sizeof a), std::string(64, '\0'));
}

}  // namespace
