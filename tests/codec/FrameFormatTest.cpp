/*
 * Pins down the wire format of a frame header and of the two packed forms inside it, lists of
 * 32-bit values and tile maps of 4-bit entries, all big-endian. Small cases compare against
 * literal bytes, so a change that breaks writer and reader alike still fails. Round trips then
 * check that reading gives back what was written, and damaged input checks that the readers refuse
 * it. The helpers build a header and turn it into bytes, asserting on the way that the announced
 * size equals the bytes written. Several of the valid encodings are also offered as fuzz seeds.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/FrameLists.h"
#include "codec/HuffmanCoder.h"
#include "codec/VideoEncoderFrameHeader.h"
#include "tests/support/FuzzSeeds.h"

namespace torvix {
namespace {

// Allocates exactly what U32ListSize announces, so both a size too small (the write fails) and one
// too large (the position stops short) are caught. The checks are EXPECT because gtest's ASSERT
// macros cannot be used in a function that returns a value.
std::vector<uint8_t> ListBytes(const std::vector<uint32_t>& values) {
  auto buffer = PacketBuffer::Allocate(U32ListSize(values));
  WriteU32List(buffer, values);
  EXPECT_TRUE(buffer.Ok());
  EXPECT_EQ(buffer.Position(), buffer.Size());
  return {buffer.Data(), buffer.Data() + buffer.Size()};
}

std::vector<uint32_t> Repeat(uint32_t value, size_t count) { return std::vector<uint32_t>(count, value); }

TEST(U32ListTest, RunsOfSevenOrMoreBecomeTriples) {
  struct Case {
    std::vector<uint32_t> values;
    std::vector<uint8_t> bytes;
  };
  // A list is a four-byte count of values, then literals or triples of escape, run length and
  // value. Six nines stay literal at 24 bytes after the count, while seven shrink to one triple of
  // 12. The count stays the number of values, 7, not the number of words written.
  const Case cases[] = {
      {{}, {0, 0, 0, 0}},
      {Repeat(9, 6), {0, 0, 0, 6, 0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0, 9}},
      {Repeat(9, 7), {0, 0, 0, 7, 0x00, 0x03, 0x0D, 0x41, 0, 0, 0, 7, 0, 0, 0, 9}},
      // A hash equal to the escape travels as a run of one.
      {{kListRunEscape}, {0, 0, 0, 1, 0x00, 0x03, 0x0D, 0x41, 0, 0, 0, 1, 0x00, 0x03, 0x0D, 0x41}},
      {{1, 2}, {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(ListBytes(c.values), c.bytes);
}

TEST(U32ListTest, RoundTripsRunsAtAndAcrossTheRunLimit) {
  const std::vector<std::vector<uint32_t>> lists = {
      Repeat(3, kListMaxRun + 5),  // one full run, then five literals
      Repeat(kListRunEscape, 3),
      {kListRunEscape, 5, kListRunEscape, kListRunEscape, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& values : lists) {
    const auto bytes = ListBytes(values);
    auto in = PacketBuffer::View(bytes.data(), bytes.size());
    std::vector<uint32_t> read;
    ASSERT_TRUE(ReadU32List(in, read, kMaxFrameTiles));
    EXPECT_EQ(read, values);
    // The reader must stop exactly at the list's end, because in a header the next field follows
    // without padding.
    EXPECT_EQ(in.Remaining(), 0u);
  }
  // 4 bytes of count, 12 for the full run's triple and 20 for five literals, which are too few for
  // a second triple: 36 in all.
  EXPECT_EQ(U32ListSize(Repeat(3, kListMaxRun + 5)), 4u + 12u + 5u * 4u);
}

TEST(U32ListTest, RejectsListsThatOverrunTheirCountOrData) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t maxCount;
  };
  // The huge count comes with a limit that admits it, so only the lack of data can reject it. The
  // truncated triple has its escape and length but no value.
  const Case cases[] = {
      {"count above the limit", {0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, 2},
      {"run longer than the count", {0, 0, 0, 2, 0x00, 0x03, 0x0D, 0x41, 0, 0, 0, 3, 0, 0, 0, 1}, 10},
      {"huge count, no values", {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF},
      {"truncated triple", {0, 0, 0, 9, 0x00, 0x03, 0x0D, 0x41, 0, 0, 0, 9}, 10},
      {"truncated count", {0, 0, 0}, 10},
  };
  for (const Case& c : cases) {
    auto in = PacketBuffer::View(c.bytes.data(), c.bytes.size());
    std::vector<uint32_t> read;
    EXPECT_FALSE(ReadU32List(in, read, c.maxCount)) << c.name;
  }
}

TEST(NibbleRunsTest, CodesRunsWithTheEscape) {
  struct Case {
    std::vector<uint8_t> entries;
    uint32_t bits;
    std::vector<uint8_t> bytes;
  };
  // Each entry takes one nibble, high nibble first. A run of four or more becomes nibble F, two
  // nibbles of length and the entry, so four 1s give F 04 1. A length holds at most 255, hence 300
  // twos split into F FF 2 and F 2D 2. An empty map has 0 bits but still yields one byte.
  const Case cases[] = {
      {{}, 0, {0x00}},
      {{1, 1, 1}, 12, {0x11, 0x10}},
      {{1, 1, 1, 1}, 16, {0xF0, 0x41}},
      {std::vector<uint8_t>(300, 2), 32, {0xFF, 0xF2, 0xF2, 0xD2}},  // 255 + 45
      {{0, 3, 10, 10}, 16, {0x03, 0xAA}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(EncodeNibbleRuns(c.entries.data(), c.entries.size(), out), c.bits);
    EXPECT_EQ(out, c.bytes);
    std::vector<uint8_t> decoded;
    // The bit count is needed as well as the bytes: three 1s end in 0x10, whose low nibble is
    // padding and would otherwise read as a fourth entry, 0.
    ASSERT_TRUE(DecodeNibbleRuns(out.data(), out.size(), c.bits,
                                 static_cast<uint32_t>(c.entries.size()), decoded));
    EXPECT_EQ(decoded, c.entries);
    // Seed of the map fuzz target: bit count, entry count, map.
    auto seed = PacketBuffer::Allocate(6 + out.size());
    seed.WriteU32(c.bits);
    seed.WriteU16(static_cast<uint16_t>(c.entries.size()));
    seed.WriteBytes(out.data(), out.size());
    test::OfferFuzzSeed("NibbleRuns", "map" + std::to_string(&c - cases), {seed.Data(), seed.Data() + seed.Size()});
  }
}

TEST(NibbleRunsTest, RejectsMapsThatDisagreeWithTheirCounts) {
  const uint8_t run[] = {0xF0, 0x41};  // four 1s in 16 bits
  struct Case {
    const char* name;
    uint32_t bits;
    uint32_t entries;
    size_t size;
  };
  // The run yields four entries, so announcing five or three must fail. Cutting it to 12 bits
  // leaves F 04 without the entry to repeat.
  const Case cases[] = {
      {"fewer entries than announced", 16, 5, 2},
      {"run longer than the entries", 16, 3, 2},
      {"bits beyond the bytes", 24, 4, 2},
      {"escape cut by the bit count", 12, 4, 2},
      {"bits not a whole nibble", 18, 4, 3},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_FALSE(DecodeNibbleRuns(run, c.size, c.bits, c.entries, out)) << c.name;
  }
}

// A header with every part present; the coder is built from `weights`.
VideoEncoderFrameHeader SampleHeader(const HuffmanCoder& coder) {
  // Right and bottom are inclusive: 16 to 63 is 48 pixels, three tiles, and 32 to 40 is 9 pixels,
  // one clipped tile. The map therefore needs exactly three entries.
  VideoEncoderFrameHeader header;
  header.screenIndex = 1;
  header.left = 16;
  header.top = 32;
  header.right = 63;  // 3 tiles wide
  header.bottom = 40;  // 1 tile high
  header.offsets = {{-37, 0}, {0, 150}};
  header.newTileHashes = {kListRunEscape};
  header.cachedTileSlots = {199999};
  const uint8_t map[] = {2, 1, 3};
  header.mapEntries = 3;
  header.mapBits = EncodeNibbleRuns(map, 3, header.mapBytes);
  header.SetCoder(&coder);
  return header;
}

std::vector<uint8_t> HeaderBytes(const VideoEncoderFrameHeader& header) {
  auto buffer = PacketBuffer::Allocate(header.GetSize());
  header.Serialize(buffer);
  EXPECT_TRUE(buffer.Ok());
  EXPECT_EQ(buffer.Position(), header.GetSize());
  return {buffer.Data(), buffer.Data() + buffer.Size()};
}

TEST(VideoEncoderFrameHeaderTest, WritesTheDocumentedLayout) {
  HuffmanCoder coder(kCodecSymbolCount);
  // Symbol 0 has weight 0 and gets no table entry. The lighter symbol 2 takes code 0 and symbol 1
  // takes code 1, which makes two entries of 7 bytes and a table size of 14.
  const uint32_t weights[] = {0, 4, 1};
  coder.Build(weights, 3);
  const auto bytes = HeaderBytes(SampleHeader(coder));
  test::OfferFuzzSeed("FrameHeader", "sample", bytes);
  // The offset count is a single byte, followed by two signed 16-bit numbers for each offset;
  // 0xFFDB is -37. The map part holds entry count, bit count and byte count before its bytes.
  const std::vector<uint8_t> expected = {
      1, 0, 16, 0, 32, 0, 47, 0, 8,          // index, left, top, width-1, height-1
      0, 0, 0, 14,                           // table size
      1, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 1, 0, 1,  // entries in tree order
      2, 0xFF, 0xDB, 0, 0, 0, 0, 0, 150,     // offsets
      0, 0, 0, 1, 0, 3, 0x0D, 0x41, 0, 0, 0, 1, 0, 3, 0x0D, 0x41,  // hashes
      0, 0, 0, 1, 0, 3, 0x0D, 0x3F,          // slots
      0, 0, 0, 3, 0, 0, 0, 12, 0, 0, 0, 2, 0x21, 0x30,  // map
  };
  EXPECT_EQ(bytes, expected);
}

TEST(VideoEncoderFrameHeaderTest, SizeMatchesTheBytesForRandomHeaders) {
  std::mt19937 random(5);
  HuffmanCoder coder(kCodecSymbolCount);
  for (int round = 0; round < 200; ++round) {
    VideoEncoderFrameHeader header;
    header.screenIndex = static_cast<uint8_t>(random());
    header.left = random() % 2000;
    header.top = random() % 2000;
    header.right = header.left + random() % 400;
    header.bottom = header.top + random() % 400;
    const uint32_t tiles = header.BoxWidthTiles() * header.BoxHeightTiles();
    header.offsets.resize(random() % 10);  // a ninth offset is never written
    for (auto& offset : header.offsets) offset = {int16_t(random()), int16_t(random())};
    // Lists with runs of every length, some of them the escape value itself.
    for (auto* list : {&header.newTileHashes, &header.cachedTileSlots}) {
      while (list->size() < tiles / 2) {
        // Runs of 1 to 12 fall on both sides of the threshold of seven, and the insert below cuts
        // the last one so that the list ends at half the tile count.
        const uint32_t value = random() % 4 == 0 ? kListRunEscape : random() % kTileCacheSlots;
        list->insert(list->end(), std::min<size_t>(random() % 12 + 1, tiles / 2 - list->size()), value);
      }
    }
    // Folds escape values back into the slot range, since the reader refuses slots outside the
    // tile cache.
    for (auto& slot : header.cachedTileSlots) slot %= kTileCacheSlots;
    std::vector<uint8_t> map(tiles);
    for (auto& entry : map) entry = random() % 3 == 0 ? 0 : static_cast<uint8_t>(random() % 11);
    header.mapEntries = tiles;
    header.mapBits = EncodeNibbleRuns(map.data(), map.size(), header.mapBytes);
    // One round in four carries no coder, which covers headers without a table.
    if (round % 4 != 0) {
      std::vector<uint32_t> weights(1 + random() % 3000);
      for (auto& w : weights) w = random() % 5;
      // Keeps at least one symbol in the histogram, as the random weights could all be zero.
      weights[0] = 1;
      coder.Build(weights.data(), weights.size());
      header.SetCoder(&coder);
    }

    const auto bytes = HeaderBytes(header);
    if (round < 4) test::OfferFuzzSeed("FrameHeader", "random" + std::to_string(round), bytes);
    VideoEncoderFrameHeader read;
    auto in = PacketBuffer::View(bytes.data(), bytes.size());
    ASSERT_TRUE(read.Deserialize(in));
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(read.left, header.left);
    EXPECT_EQ(read.bottom, header.bottom);
    // Drops the ninth offset, if there is one, before comparing, because it was never sent.
    header.offsets.resize(std::min<size_t>(header.offsets.size(), kMaxMotionOffsets));
    EXPECT_EQ(read.offsets, header.offsets);
    EXPECT_EQ(read.newTileHashes, header.newTileHashes);
    EXPECT_EQ(read.cachedTileSlots, header.cachedTileSlots);
    EXPECT_EQ(read.mapBytes, header.mapBytes);
    std::vector<uint8_t> decodedMap;
    ASSERT_TRUE(DecodeNibbleRuns(read.mapBytes.data(), read.mapBytes.size(), read.mapBits,
                                 read.mapEntries, decodedMap));
    EXPECT_EQ(decodedMap, map);
    EXPECT_EQ(read.Coder() != nullptr, header.Coder() != nullptr);
    if (read.Coder()) {
      EXPECT_EQ(read.Coder()->LeafCount(), coder.LeafCount());
      // The received table writes back byte for byte.
      read.SetCoder(read.Coder());
      EXPECT_EQ(HeaderBytes(read), bytes);
    }
  }
}

TEST(VideoEncoderFrameHeaderTest, RejectsTruncatedAndInconsistentHeaders) {
  HuffmanCoder coder(kCodecSymbolCount);
  const uint32_t weights[] = {0, 4, 1};
  coder.Build(weights, 3);
  const auto good = HeaderBytes(SampleHeader(coder));
  // Even the last byte is required, so each proper prefix must fail, the empty one included.
  for (size_t length = 0; length < good.size(); ++length) {
    // A copy of exactly that length, so that ASan sees any read past it.
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
    VideoEncoderFrameHeader read;
    auto in = PacketBuffer::View(cut.data(), cut.size());
    EXPECT_FALSE(read.Deserialize(in)) << "length " << length;
  }
  struct Patch {
    const char* name;
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  // Offsets index the 74-byte sample whose layout is spelled out above; changing SampleHeader
  // moves them. The first patch makes width-1 65520, which with left 16 puts the right edge at
  // 65536, one past 16 bits. The slot patch writes 200000, one more than the sample's 199999.
  // Seventeen map bits do not fit in two bytes, and four hashes exceed a box of three tiles.
  const Patch patches[] = {
      {"box past 16 bits", 5, {0xFF, 0xF0}},
      {"table size not whole entries", 9, {0, 0, 0, 13}},
      {"nine offsets", 27, {9}},
      {"slot outside the tile cache", 56, {0, 3, 0x0D, 0x40}},
      {"map entries not the box", 60, {0, 0, 0, 4}},
      {"map bits beyond its bytes", 64, {0, 0, 0, 17}},
      {"hash list longer than the box", 36, {0, 0, 0, 4}},
  };
  for (const Patch& patch : patches) {
    auto bytes = good;
    std::copy(patch.bytes.begin(), patch.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(patch.offset));
    VideoEncoderFrameHeader read;
    auto in = PacketBuffer::View(bytes.data(), bytes.size());
    EXPECT_FALSE(read.Deserialize(in)) << patch.name;
  }
  VideoEncoderFrameHeader small(2);  // a screen of two tiles cannot take a 3-tile box
  auto in = PacketBuffer::View(good.data(), good.size());
  EXPECT_FALSE(small.Deserialize(in));
}

}  // namespace
}  // namespace torvix
