/*
 * Checks that bit fields of 0 to 32 bits are packed from the highest bit down and read back
 * unchanged. Writing goes through a growing vector or a raw buffer with a position, and both need
 * a final Flush before the bytes are complete.
 */
#include "codec/BitStream.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace torvix {
namespace {

TEST(BitWriterTest, PacksMostSignificantBitFirstAndFlushesTheLastByte) {
  struct Case {
    std::vector<std::pair<uint32_t, unsigned>> puts;
    std::vector<uint8_t> bytes;
  };
  // In the second row 101 and 0000001 join to 10100000 01, and the flush pads with zeros to A0 40.
  // With no bits at all it still writes one zero byte.
  const Case cases[] = {
      {{}, {0x00}},
      {{{0b101, 3}, {0b0000001, 7}}, {0xA0, 0x40}},
      {{{0xFF, 8}}, {0xFF}},  // a full byte stays pending until the flush writes it
      {{{1, 1}, {0xFFFFFFFF, 32}}, {0xFF, 0xFF, 0xFF, 0xFF, 0x80}},
      {{{0x12345678, 32}}, {0x12, 0x34, 0x56, 0x78}},
      {{{0xFF, 8}, {0, 1}}, {0xFF, 0x00}},
      {{{0, 0}, {0b11, 2}}, {0xC0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    BitWriter writer;
    for (auto [value, count] : c.puts) writer.Put(out, value, count);
    writer.Flush(out);
    EXPECT_EQ(out, c.bytes);
  }
}

TEST(BitWriterTest, RawBufferAndReaderAgreeOnRandomStreams) {
  std::mt19937 random(7);
  std::vector<std::pair<uint32_t, unsigned>> puts;
  for (int i = 0; i < 5000; ++i) {
    const unsigned count = random() % 33;
    puts.emplace_back(static_cast<uint32_t>(random()) & LowBitMask(count), count);
  }
  // Four bytes cover the widest put of 32 bits; the extra one is for the flush.
  std::vector<uint8_t> buffer(puts.size() * 4 + 1);
  BitWriter writer;
  size_t position = 0;
  for (auto [value, count] : puts) position = writer.Put(buffer.data(), position, value, count);
  position = writer.Flush(buffer.data(), position);

  BitReader reader(buffer.data(), position);
  for (auto [value, count] : puts) ASSERT_EQ(reader.Get(count), value);
  EXPECT_FALSE(reader.Overrun());
}

TEST(BitReaderTest, StopsAtTheEndOfItsData) {
  const uint8_t data[] = {0xA5};
  BitReader reader(data, 1);
  // 0xA5 is 10100101: this takes 101, and aligning skips the other five bits. Reaching the end is
  // no overrun; only the read after it is, and it yields zero.
  EXPECT_EQ(reader.Get(3), 0b101u);
  reader.AlignToByte();
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_FALSE(reader.Overrun());
  EXPECT_EQ(reader.Get(5), 0u);
  EXPECT_TRUE(reader.Overrun());
}

}  // namespace
}  // namespace torvix
