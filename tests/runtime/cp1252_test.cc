/*
 * Checks conversion between cp1252 bytes and UTF-8. Cp1252CodePoint maps one byte to a code point,
 * and Cp1252ToUtf8 encodes each byte as that code point. Utf8ToCp1252 goes back, writing one '?'
 * for a character that has no byte and copying bytes that are not valid UTF-8 through unchanged.
 * The round-trip test ties all three together over all 256 byte values.
 */
#include "runtime/cp1252.h"

#include <string>

#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using Cp1252Test = testing::RuntimeTest;

TEST_F(Cp1252Test, CodePoints) {
  // Bytes that cp1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the code point equal
  // to their own value; other bytes from 0x80 to 0x9F map elsewhere.
  const struct {
    unsigned char byte;
    char32_t code_point;
  } cases[] = {
      {0x00, 0x0000}, {0x41, 0x0041}, {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081},
      {0x82, 0x201A}, {0x83, 0x0192}, {0x85, 0x2026}, {0x8A, 0x0160}, {0x8C, 0x0152},
      {0x8D, 0x008D}, {0x8E, 0x017D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x91, 0x2018},
      {0x93, 0x201C}, {0x96, 0x2013}, {0x97, 0x2014}, {0x98, 0x02DC}, {0x99, 0x2122},
      {0x9C, 0x0153}, {0x9D, 0x009D}, {0x9E, 0x017E}, {0x9F, 0x0178}, {0xA0, 0x00A0},
      {0xBF, 0x00BF}, {0xD1, 0x00D1}, {0xF1, 0x00F1}, {0xF7, 0x00F7}, {0xFF, 0x00FF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp1252CodePoint(c.byte), c.code_point) << "byte " << int{c.byte};
  }
}

TEST_F(Cp1252Test, ToUtf8) {
  const struct {
    const char* name;
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {"ascii", "Error 164", "Error 164"},
      {"accents", "Precauci\xF3n a\xF1o \xBF", "Precauci\xC3\xB3n a\xC3\xB1o \xC2\xBF"},
      {"euro, three bytes", "\x80", "\xE2\x82\xAC"},
      {"trade mark", "\x99", "\xE2\x84\xA2"},
      {"undefined byte keeps its value", "\x81\x9D", "\xC2\x81\xC2\x9D"},
      {"NUL inside", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"division sign", "\xF7", "\xC3\xB7"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp1252ToUtf8(c.bytes), c.utf8) << c.name;
}

TEST_F(Cp1252Test, FromUtf8) {
  // U+0080 turns into '?' because byte 0x80 decodes to U+20AC, but U+008D goes back to 0x8D
  // because that byte is undefined. Truncated, overlong, surrogate and badly continued sequences
  // are not decoded and are copied as raw bytes.
  const struct {
    const char* name;
    std::string utf8;
    std::string bytes;
  } cases[] = {
      {"accents", "Contrase\xC3\xB1" "a", "Contrase\xF1" "a"},
      {"euro and quotes", "\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D", "\x80 \x93x\x94"},
      {"lacking character", "\xE6\x97\xA5", "?"},
      {"four-byte character", "\xF0\x9F\x98\x80", "?"},
      {"C1 control without a byte", "\xC2\x80", "?"},
      {"C1 control of an undefined byte", "\xC2\x8D", "\x8D"},
      {"cp1252 byte left as it is", "a\xF1o", "a\xF1o"},
      {"truncated sequence", "x\xC3", "x\xC3"},
      {"overlong form", "\xC0\xAF", "\xC0\xAF"},
      {"surrogate", "\xED\xA0\x80", "\xED\xA0\x80"},
      {"bad continuation", "\xE2\x82" "A", "\xE2\x82" "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCp1252(c.utf8), c.bytes) << c.name;
}

TEST_F(Cp1252Test, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Every byte value 0 to 255 goes through UTF-8 and back, so the two directions must be exact
  // inverses over the whole byte range.
  const std::string utf8 = Cp1252ToUtf8(all);
  EXPECT_EQ(Utf8ToCp1252(utf8), all);
  // Each byte becomes exactly one character: its own code point.
  for (int b = 0; b < 256; ++b) {
    const std::string one = Cp1252ToUtf8(std::string(1, static_cast<char>(b)));
    char32_t decoded = 0;
    const auto* u = reinterpret_cast<const unsigned char*>(one.data());
    if (one.size() == 1) decoded = u[0];
    // The two-byte form takes 5 bits from the lead byte and 6 from the trail byte. For example,
    // byte 0x81 encodes as C2 81, and (0x02 << 6) | 0x01 gives 0x81.
    if (one.size() == 2) decoded = ((u[0] & 0x1F) << 6) | (u[1] & 0x3F);
    // Three bytes are needed above 0x7FF, as for 0x20AC from byte 0x80. A four-byte output would
    // leave decoded at 0, and the check below would fail.
    if (one.size() == 3) decoded = ((u[0] & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F);
    EXPECT_EQ(decoded, Cp1252CodePoint(static_cast<unsigned char>(b))) << "byte " << b;
  }
}

}  // namespace
}  // namespace velora
