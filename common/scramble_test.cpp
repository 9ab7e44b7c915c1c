/*
 * Checks the scramble mapping and the Base64 routines, alone and combined, through both the buffer
 * and the string forms. Round trips show that the two directions agree, while fixed vectors pin
 * the exact bytes, which a changed but still reversible mapping would fail.
 */
#include "common/scramble.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Scramble, MappingIsAnInvolutionThatKeepsZeroAndNonZero) {
  for (int b = 0; b < 256; ++b) {
    unsigned char s = ScrambleByte(static_cast<unsigned char>(b));
    EXPECT_EQ(ScrambleByte(s), b) << b;
    EXPECT_EQ(s == 0, b == 0) << b;
  }
}

// The mapping is a stored format: these bytes are what files written by
// earlier runs contain, so a change here breaks every stored password.
TEST(Scramble, KnownVectors) {
  // "s" is 0x73 = 115, and 256 - 115 = 141 = 0x8d.
  EXPECT_EQ(ScrambleText("secret", false), "\x8d\x9b\x9d\x8e\x9b\x8c");
  EXPECT_EQ(ScrambleText("secret", true), "jZudjpuM");
  EXPECT_EQ(ScrambleText(std::string("\x01\x80\xff", 3), false), std::string("\xff\x80\x01", 3));
}

TEST(Scramble, BufferRoundTripsKeepLengthAndTerminator) {
  const char* samples[] = {"a", "secret", "P@ss w\xf6rd;|\"\\", "0123456789012345678901234567890"};
  for (const char* sample : samples) {
    int32_t len = static_cast<int32_t>(std::strlen(sample));
    // The longest sample has 31 bytes, which become 44 Base64 characters and a terminator.
    char buf[256];
    std::strcpy(buf, sample);
    EXPECT_EQ(ScramblePassword(buf, len, false), len);
    EXPECT_EQ(std::strlen(buf), static_cast<size_t>(len)) << sample;
    EXPECT_NE(std::string(buf), sample);
    EXPECT_EQ(UnscramblePassword(buf, len, false), len);
    EXPECT_STREQ(buf, sample);

    int32_t n = ScramblePassword(buf, len, true);
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(buf)));
    EXPECT_EQ(n % 4, 0);
    // The return value would be n, not the decoded byte count, so the result is checked by its
    // terminator.
    UnscramblePassword(buf, n, true);
    EXPECT_STREQ(buf, sample);

    EXPECT_EQ(UnscrambleText(ScrambleText(sample, true), true), sample);
    EXPECT_EQ(UnscrambleText(ScrambleText(sample, false), false), sample);
  }
}

TEST(Scramble, EmptyTextStaysEmptyWithBase64) {
  char buf[8] = "";
  // A length of 0 returns before anything is written.
  EXPECT_EQ(ScramblePassword(buf, 0, true), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ScrambleText("", true), "");
  EXPECT_EQ(UnscrambleText("", true), "");
}

TEST(Scramble, Base64WorkAreaLimitsEncodingTo767Bytes) {
  std::string big(1000, 'x');
  std::string enc = ScrambleText(big, true);
  // 767 bytes are 255 full groups and one of two bytes: 256 * 4 = 1024 characters. The other 233
  // bytes are dropped.
  EXPECT_EQ(enc.size(), 1024u);
  EXPECT_EQ(UnscrambleText(enc, true), std::string(767, 'x'));
}

TEST(Base64, EncodeTable) {
  struct Row {
    std::string data, text;
  } rows[] = {
      {"", ""},         {"a", "YQ=="},       {"ab", "YWI="},     {"abc", "YWJj"},
      {"abcd", "YWJjZA=="}, {"Man is", "TWFuIGlz"}, {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const Row& r : rows) {
    char out[64];
    EXPECT_EQ(Base64Encode(r.data.data(), out, static_cast<int32_t>(r.data.size())),
              static_cast<int32_t>(r.text.size()));
    EXPECT_STREQ(out, r.text.c_str());
    EXPECT_EQ(Base64DecodeString(r.text), r.data) << r.text;
  }
}

TEST(Base64, EncodeLineEndsInCrLfWithoutTerminator) {
  char out[16];
  // The filler shows whether a byte is written after the line feed: the seventh character must
  // still be "#".
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(Base64EncodeLine("abc", out, 3), 6);
  EXPECT_EQ(std::string(out, 7), "YWJj\r\n#");
}

TEST(Base64, DecodeReturnsCountAndTerminates) {
  char out[16];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(Base64Decode("YWJj", out, 4), 3);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(Base64DecodeBuffer("YWI=", out, 4), 2);
  EXPECT_STREQ(out, "ab");
  // Padding ends the decoding even when more text follows.
  EXPECT_EQ(Base64Decode("YQ==YWJj", out, 8), 1);
  EXPECT_STREQ(out, "a");
}

TEST(Base64, LineBreakInsideDoesNotDecodeCorrectly) {
  std::string enc = Base64EncodeString("hello world");
  // CR and LF count as two zero digits and shift each later group by two characters.
  std::string broken = enc.substr(0, 6) + "\r\n" + enc.substr(6);
  EXPECT_NE(Base64DecodeString(broken), "hello world");
}

}  // namespace
