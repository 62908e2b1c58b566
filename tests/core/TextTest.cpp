/*
 * Pins down text and byte conversions with inputs and exact results: Base64, UTF-8 and UTF-16,
 * file sizes and big-endian numbers. Where a conversion has an inverse, both directions run and
 * the result is compared with the input. Malformed input still gives a result: Base64 decoding
 * keeps what came before the bad character, and UTF conversion puts in replacement characters.
 */
#include "core/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace torvix {
namespace {

// Built from iterators, so zero bytes inside the data are kept and compared too.
std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(Base64, Rfc4648Vectors) {
  const struct { const char* plain; const char* encoded; } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(std::string_view(c.plain)), c.encoded) << c.plain;
    EXPECT_EQ(Bytes(Base64Decode(c.encoded)), c.plain) << c.encoded;
  }
}

TEST(Base64, AllByteValuesRoundTripForEveryPaddingLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // These lengths meet each remainder modulo 3: 250 leaves 1 and needs two padding characters, 251
  // leaves 2 and needs one, 252 needs none. Only 256 takes in the byte 0xFF.
  for (size_t n = 250; n <= 256; ++n) {
    const std::string part = all.substr(0, n);
    const std::string encoded = Base64Encode(part);
    EXPECT_EQ(encoded.size() % 4, 0u);
    EXPECT_EQ(Bytes(Base64Decode(encoded)), part);
  }
}

TEST(Base64, DecodingStopsAtTheFirstMalformedCharacter) {
  // A character carries 6 bits and only whole bytes come out: "Zm9vYg" has 36 bits, which give 4
  // bytes, and the 4 bits left over are dropped.
  const struct { const char* text; const char* bytes; } cases[] = {
      {"Zg!", "f"},          // two characters give one byte
      {"Zm8!AAAA", "fo"},    // three give two; nothing after the stop is read
      {"Z", ""},             // a lone character gives nothing
      {"Zm9v\nZm9v", "foo"}, // a line break is foreign too
      {"Zm9v=Zm9v", "foo"},
      {"Zm9vYg", "foob"},    // padding may be missing
  };
  for (const auto& c : cases) EXPECT_EQ(Bytes(Base64Decode(c.text)), c.bytes) << c.text;
}

TEST(Utf, NonAsciiRoundTrips) {
  const std::string texts[] = {"Päss", "Grüße aus Köln", "\xF0\x9F\x98\x80 emoji", ""};
  for (const std::string& t : texts) {
    EXPECT_TRUE(IsValidUtf8(t));
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(t)), t);
  }
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
  // 0x200, give 0xDE00.
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));  // a surrogate pair
  EXPECT_EQ(Utf8ToUtf16("P\xC3\xA4ss"), std::u16string(u"P\u00E4ss"));
}

TEST(Utf, MalformedSequencesBecomeReplacementCharacters) {
  // The first literal is split in two because a hex escape takes in all hex digits that follow,
  // and "b" is one.
  const struct { std::string in; std::u16string out; } cases[] = {
      {"a\xFF" "b", u"a\uFFFDb"},
      {"\xC3", u"\uFFFD"},                    // cut at the end
      {"\xE2\x82", u"\uFFFD"},                // one maximal subpart, one replacement
      {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},// encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.in), c.out);
    EXPECT_FALSE(IsValidUtf8(c.in));
  }
  EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");  // lone surrogate
}

TEST(Utf, CutNeverSplitsACharacter) {
  EXPECT_EQ(CutUtf8("abc", 5), "abc");
  // A cut after 3 bytes would fall between the two bytes of the last character, so that character
  // goes as a whole.
  EXPECT_EQ(CutUtf8("ab\xC3\xA4", 3), "ab");
  EXPECT_EQ(CutUtf8("ab\xC3\xA4", 4), "ab\xC3\xA4");
  EXPECT_EQ(CutUtf8("\xF0\x9F\x98\x80", 3), "");
}

TEST(TransferSizeText, RoundsOnceAndPrintsAPoint) {
  // The unit is chosen before rounding: 1048575 is below 1 MB, stays in KB and rounds up to 1024.
  // GB is the largest unit, so 2^40 bytes print as 1024 GB. 1075 bytes are 1.0498 KB and lose the
  // decimal, 1076 are 1.0508 and become 1.1.
  const struct { uint64_t bytes; const char* text; } cases[] = {
      {0, "0 B"}, {1023, "1023 B"}, {1024, "1 KB"}, {1536, "1.5 KB"}, {10240, "10 KB"},
      {1234567, "1.2 MB"}, {1ull << 30, "1 GB"}, {1ull << 40, "1024 GB"}, {100 * 1024, "100 KB"},
      // 1181 bytes are 1.153 KB: rounded to two places first and then to one, they printed "1.1".
      {1181, "1.2 KB"}, {1126, "1.1 KB"}, {1075, "1 KB"}, {1076, "1.1 KB"},
      {1048575, "1024 KB"}, {1048576, "1 MB"}, {~0ull, "17179869184 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFileSize(c.bytes), c.text) << c.bytes;
}

TEST(BigEndian, U64RoundTrip) {
  uint8_t bytes[10] = {};
  // Offset 1 checks that the position is honoured: the eight bytes fill indexes 1 to 8, most
  // significant first.
  WriteBigEndianU64(bytes, 1, 0x0102030405060708ull);
  EXPECT_EQ(bytes[1], 1);
  EXPECT_EQ(bytes[8], 8);
  EXPECT_EQ(ReadBigEndianU64(bytes, 1), 0x0102030405060708ull);
}

}  // namespace
}  // namespace torvix
