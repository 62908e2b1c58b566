#include "codec/HuffmanCoder.h"

#include "tests/support/FuzzSeeds.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace torvix {
namespace {

std::string CodeBits(const HuffmanCode& code) {
  std::string bits;
  for (unsigned bit = code.length; bit-- > 0;) bits += ((code.code >> bit) & 1u) ? '1' : '0';
  return bits;
}

std::vector<uint8_t> Table(const HuffmanCoder& coder) {
  auto buffer = PacketBuffer::Allocate(coder.TableSize());
  coder.WriteTable(buffer);
  EXPECT_TRUE(buffer.Ok());
  EXPECT_EQ(buffer.Position(), coder.TableSize());
  return {buffer.Data(), buffer.Data() + buffer.Size()};
}

TEST(HuffmanCoderTest, EqualWeightsFollowTheHeapOrder) {
  struct Case {
    std::vector<uint32_t> weights;
    std::map<uint32_t, std::string> codes;
  };
  const Case cases[] = {
      {{5, 5, 5}, {{0, "10"}, {1, "11"}, {2, "0"}}},
      {{5, 5, 5, 5}, {{0, "00"}, {1, "10"}, {2, "01"}, {3, "11"}}},
      {{1, 2, 3, 4}, {{0, "110"}, {1, "111"}, {2, "10"}, {3, "0"}}},
      {{7, 7}, {{0, "0"}, {1, "1"}}},
      {{0, 0, 9}, {{0, ""}, {1, ""}, {2, "1"}}},  // one symbol: code 1 of length 1
  };
  for (const Case& c : cases) {
    HuffmanCoder coder(kCodecSymbolCount);
    coder.Build(c.weights.data(), c.weights.size());
    for (auto [symbol, bits] : c.codes) {
      EXPECT_EQ(CodeBits(coder.Code(symbol)), bits) << "symbol " << symbol;
    }
  }
}

TEST(HuffmanCoderTest, TableListsLeavesLeftToRight) {
  HuffmanCoder coder(kCodecSymbolCount);
  const uint32_t weights[] = {5, 5, 5};
  coder.Build(weights, 3);
  EXPECT_EQ(Table(coder), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 2,  //
                                                2, 0, 0, 0, 2, 0, 0,  //
                                                2, 0, 0, 0, 3, 0, 1}));
  // A single leaf is the root: its entry has length 0 and code 0.
  const uint32_t single[] = {0, 0, 0, 0, 0, 0, 0, 3};
  coder.Build(single, 8);
  EXPECT_EQ(Table(coder), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 7}));
}

TEST(HuffmanCoderTest, RebuildReusesNodesAndForgetsAbsentSymbols) {
  HuffmanCoder coder(kCodecSymbolCount);
  std::vector<uint32_t> weights(40, 1);
  coder.Build(weights.data(), weights.size());  // 79 nodes: more than the 20 pooled
  const size_t nodes = coder.NodeCount();
  EXPECT_EQ(nodes, 79u);
  weights.assign(40, 0);
  weights[3] = 2;
  weights[30] = 1;
  coder.Build(weights.data(), weights.size());
  EXPECT_EQ(coder.NodeCount(), nodes);
  EXPECT_EQ(coder.LeafCount(), 2u);
  EXPECT_EQ(coder.Code(0).length, 0);
  EXPECT_EQ(CodeBits(coder.Code(30)), "0");
  EXPECT_EQ(CodeBits(coder.Code(3)), "1");
}

// Packs `symbols` with the encoding coder, rebuilds a decoding coder from its table and
// decodes them again.
void ExpectRoundTrip(const HuffmanCoder& coder, const std::vector<uint32_t>& symbols) {
  std::vector<uint8_t> stream;
  BitWriter writer;
  for (uint32_t symbol : symbols) {
    ASSERT_GT(coder.Code(symbol).length, 0);
    ASSERT_LE(coder.Code(symbol).length, kMaxCodeLength);
    writer.Put(stream, coder.Code(symbol).code, coder.Code(symbol).length);
  }
  writer.Flush(stream);

  const std::vector<uint8_t> table = Table(coder);
  // Seed of the table fuzz target: entry count, entries, then the packed stream.
  std::vector<uint8_t> seed = {uint8_t(coder.LeafCount() >> 8), uint8_t(coder.LeafCount())};
  seed.insert(seed.end(), table.begin(), table.end());
  seed.insert(seed.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(stream.size(), 512)));
  if (seed.size() < 16384) test::OfferFuzzSeed("HuffmanTable", "leaves" + std::to_string(coder.LeafCount()), seed);
  auto in = PacketBuffer::View(table.data(), table.size());
  HuffmanCoder decoding;
  ASSERT_TRUE(decoding.ReadTable(in, static_cast<uint32_t>(table.size())));
  EXPECT_EQ(decoding.LeafCount(), coder.LeafCount());
  BitReader reader(stream.data(), stream.size());
  for (uint32_t symbol : symbols) ASSERT_EQ(decoding.DecodeSymbol(reader), int32_t(symbol));
}

TEST(HuffmanCoderTest, RandomHistogramsRoundTrip) {
  std::mt19937 random(11);
  HuffmanCoder coder(kCodecSymbolCount);
  for (int round = 0; round < 5; ++round) {
    std::vector<uint32_t> weights(kCodecSymbolCount, 0);
    std::vector<uint32_t> symbols;
    for (int i = 0; i < 20000; ++i) {
      // Skewed towards small symbols like sample differences, with some rare large ones.
      const uint32_t symbol = (random() % 4 == 0) ? random() % kCodecSymbolCount : random() % 40;
      symbols.push_back(symbol);
      ++weights[symbol];
    }
    ++weights[kEndOfChannelSymbol];
    symbols.push_back(kEndOfChannelSymbol);
    coder.Build(weights.data(), weights.size());
    ExpectRoundTrip(coder, symbols);
  }
}

TEST(HuffmanCoderTest, FibonacciWeightsAreLimitedTo32BitCodes) {
  // Fibonacci weights give a maximally deep tree: 46 symbols would need 45-bit codes.
  std::vector<uint32_t> weights{1, 1};
  while (weights.size() < 46) weights.push_back(weights[weights.size() - 1] + weights[weights.size() - 2]);
  HuffmanCoder coder(kCodecSymbolCount);
  coder.Build(weights.data(), weights.size());
  double kraft = 0;
  std::vector<uint32_t> symbols;
  for (uint32_t s = 0; s < weights.size(); ++s) {
    const unsigned length = coder.Code(s).length;
    ASSERT_GE(length, 1u);
    ASSERT_LE(length, kMaxCodeLength);
    kraft += 1.0 / double(uint64_t{1} << length);
    symbols.push_back(s);
  }
  EXPECT_DOUBLE_EQ(kraft, 1.0);  // still a complete prefix code
  for (uint32_t s = 1; s < weights.size(); ++s) {
    EXPECT_LE(coder.Code(s).length, coder.Code(s - 1).length) << s;  // heavier, never longer
  }
  ExpectRoundTrip(coder, symbols);

  // Short Fibonacci runs fit and keep the unlimited code lengths.
  const uint32_t small[] = {1, 1, 2, 3, 5};
  coder.Build(small, 5);
  const unsigned lengths[] = {4, 4, 3, 2, 1};
  for (uint32_t s = 0; s < 5; ++s) EXPECT_EQ(coder.Code(s).length, lengths[s]) << s;
}

TEST(HuffmanCoderTest, BuildFromTheSymbolsThatCanOccurEqualsTheFullBuild) {
  // The encoder names the symbols a tile stream can hold (0 to 511 and the end symbol); the
  // code must be the one of the whole histogram, also after a previous code of other
  // symbols (whose entries must be gone) and when the tree is too deep for 32-bit codes.
  std::vector<uint32_t> listed;
  for (uint32_t s = 0; s < 512; ++s) listed.push_back(s);
  listed.push_back(65534);
  std::mt19937 random(11);
  std::vector<std::vector<uint32_t>> histograms;
  for (int round = 0; round < 6; ++round) {
    std::vector<uint32_t> h(kCodecSymbolCount, 0);
    const int used = 1 + int(random() % 300);
    for (int i = 0; i < used; ++i) h[random() % 512] += 1 + random() % (round % 2 ? 5 : 5000);
    h[65534] = 3 * (1 + random() % 100);
    histograms.push_back(std::move(h));
  }
  std::vector<uint32_t> fibonacci(kCodecSymbolCount, 0);
  fibonacci[0] = fibonacci[1] = 1;
  for (uint32_t s = 2; s < 46; ++s) fibonacci[s] = fibonacci[s - 1] + fibonacci[s - 2];
  histograms.push_back(fibonacci);
  histograms.push_back(std::vector<uint32_t>(kCodecSymbolCount, 0));  // nothing at all
  HuffmanCoder full(kCodecSymbolCount), sparse(kCodecSymbolCount);
  for (size_t i = 0; i < histograms.size(); ++i) {
    full.Build(histograms[i].data(), histograms[i].size());
    sparse.Build(histograms[i].data(), listed);
    EXPECT_EQ(Table(sparse), Table(full)) << "histogram " << i;
    for (uint32_t s = 0; s < kCodecSymbolCount; ++s) {
      ASSERT_EQ(sparse.Code(s).length, full.Code(s).length) << "histogram " << i << " symbol " << s;
      ASSERT_EQ(sparse.Code(s).code, full.Code(s).code) << "histogram " << i << " symbol " << s;
    }
  }
}

TEST(HuffmanCoderTest, RejectsTablesThatAreNoPrefixCode) {
  struct Entry {
    uint8_t length;
    uint32_t code;
    uint16_t symbol;
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    bool valid;
  };
  const Case cases[] = {
      {"two codes", {{1, 0, 1}, {1, 1, 2}}, true},
      {"code longer than 32 bits", {{33, 0, 1}}, false},
      {"code bits above its length", {{2, 4, 1}}, false},
      {"same code twice", {{2, 1, 1}, {2, 1, 2}}, false},
      {"path through a leaf", {{1, 0, 1}, {2, 0, 2}}, false},
      {"leaf on an inner node", {{2, 0, 1}, {1, 0, 2}}, false},
      {"root leaf then more", {{0, 0, 1}, {1, 1, 2}}, false},
  };
  for (const Case& c : cases) {
    auto buffer = PacketBuffer::Allocate(c.entries.size() * kHuffmanEntrySize);
    for (const Entry& e : c.entries) {
      buffer.WriteU8(e.length);
      buffer.WriteU32(e.code);
      buffer.WriteU16(e.symbol);
    }
    buffer.Seek(0);
    HuffmanCoder decoding;
    EXPECT_EQ(decoding.ReadTable(buffer, static_cast<uint32_t>(buffer.Size())), c.valid) << c.name;
  }
  const uint8_t oneEntry[7] = {1, 0, 0, 0, 0, 0, 5};
  for (uint32_t tableBytes : {6u, 8u, 14u}) {  // not whole entries, or more than the data
    auto in = PacketBuffer::View(oneEntry, sizeof oneEntry);
    HuffmanCoder decoding;
    EXPECT_FALSE(decoding.ReadTable(in, tableBytes)) << tableBytes;
  }
}

TEST(HuffmanCoderTest, DecodingStopsOnBrokenInput) {
  const uint8_t stream[] = {0xFF, 0xFF};
  {
    // A single-symbol table makes the root a leaf: the walk must not loop on it.
    const uint8_t table[] = {0, 0, 0, 0, 0, 0xFF, 0xFE};
    auto in = PacketBuffer::View(table, sizeof table);
    HuffmanCoder decoding;
    ASSERT_TRUE(decoding.ReadTable(in, sizeof table));
    BitReader reader(stream, sizeof stream);
    EXPECT_EQ(decoding.DecodeSymbol(reader), -1);
  }
  {
    // Only code "0" exists; a 1 bit leads off the tree.
    const uint8_t table[] = {1, 0, 0, 0, 0, 0, 3};
    auto in = PacketBuffer::View(table, sizeof table);
    HuffmanCoder decoding;
    ASSERT_TRUE(decoding.ReadTable(in, sizeof table));
    BitReader reader(stream, sizeof stream);
    EXPECT_EQ(decoding.DecodeSymbol(reader), -1);
  }
  {
    // Codes 0, 10 and 110: the byte decodes to five symbols, then the data ends.
    HuffmanCoder decoding;
    ASSERT_TRUE(decoding.InsertCode(0, 1, 1));
    ASSERT_TRUE(decoding.InsertCode(0b10, 2, 2));
    ASSERT_TRUE(decoding.InsertCode(0b110, 3, 3));
    const uint8_t shortStream[] = {0b10011000};  // 10 0 110 00 -> 2, 1, 3, 1, 1
    BitReader reader(shortStream, 1);
    for (int32_t expected : {2, 1, 3, 1, 1}) EXPECT_EQ(decoding.DecodeSymbol(reader), expected);
    EXPECT_EQ(decoding.DecodeSymbol(reader), -1);
  }
  HuffmanCoder empty;
  BitReader reader(stream, sizeof stream);
  EXPECT_EQ(empty.DecodeSymbol(reader), -1);
}

}  // namespace
}  // namespace torvix
