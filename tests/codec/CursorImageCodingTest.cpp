/*
 * Checks the coding of cursor pictures as 10-bit codes, from ARGB pixels to bytes and back. A
 * ColorCube turns each opaque pixel into a palette index, the encoder shortens long runs to an
 * escape code, a length and a code, and the decoder rebuilds palette colours from them. Both sides
 * must use the same cube and parameters. The helpers encode pixels, split a stream into its codes,
 * or pack codes by hand to feed the decoder streams the encoder would not write.
 */
#include "codec/CursorImageCoding.h"

#include <gtest/gtest.h>

#include <random>

#include "codec/BitStream.h"

namespace torvix {
namespace {

const CursorCodingParams kParams;

uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

struct Coded {
  std::vector<uint8_t> bytes;
  uint32_t bits = 0;
};

// The buffer starts at full size because the encoder refuses one too small for the worst case,
// then shrinks to the bytes written. A refusal would leave `bytes` empty.
Coded Encode(const std::vector<uint32_t>& pixels, int w, int h, const ColorCube& cube) {
  Coded c;
  c.bytes.resize(kCursorCodeBufferSize);
  const size_t n = EncodeIndexRuns(pixels.data(), w, h, cube, c.bytes.data(), c.bytes.size(), kParams, c.bits);
  c.bytes.resize(n);
  return c;
}

std::vector<uint32_t> Codes(const Coded& c) {
  BitReader r(c.bytes.data(), c.bytes.size());
  std::vector<uint32_t> codes;
  // Counts by bits, not bytes, so the padding of the last byte is not taken for a code: 150 bits
  // fill 19 bytes but hold 15 codes.
  for (uint32_t i = 0; i < c.bits / 10; ++i) codes.push_back(r.Get(10));
  return codes;
}

TEST(ColorCube, PaletteIndices) {
  const ColorCube cube(8);
  ASSERT_EQ(cube.Palette().size(), 513u);
  // Eight levels make cells 32 wide, and the index is red level * 64 + green level * 8 + blue
  // level. So (0, 32, 63) gives 0 + 8 + 1 = 9. The top cell would be 511 but is sent to the extra
  // white entry, 512.
  const struct { uint8_t r, g, b; uint32_t index; } cases[] = {
      {0, 0, 0, 0},          {31, 31, 31, 0},     {32, 0, 0, 64},  {255, 0, 0, 448},
      {0, 32, 63, 9},        {255, 255, 255, 512}, {224, 224, 224, 512},
      {223, 224, 224, 6 * 64 + 7 * 8 + 7},  // one channel a level lower: the cube's own colour
  };
  for (const auto& c : cases) EXPECT_EQ(cube.IndexOf(c.r, c.g, c.b), c.index) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  EXPECT_EQ(cube.Palette()[9], Argb(255, 0, 32, 32));
  EXPECT_EQ(cube.Palette()[511], Argb(255, 224, 224, 224));  // no cell points at it any more
  EXPECT_EQ(cube.Palette()[512], 0xFFFFFFFFu);
}

TEST(ColorCube, OnlyLevelCountsWithAConsistentCubeAreBuilt) {
  // The palette has one entry per cell plus white, so eight levels give 512 + 1. A count such as 3
  // fails because 256 / 3 is 85 and 255 / 85 is 3, one above the top level 2.
  for (int levels : {1, 2, 4, 8}) {
    const ColorCube cube(levels);
    ASSERT_TRUE(cube.IsValid()) << levels;
    EXPECT_EQ(cube.Palette().size(), size_t(levels * levels * levels + 1));
    EXPECT_EQ(cube.IndexOf(255, 255, 255), uint32_t(levels * levels * levels));
    EXPECT_EQ(cube.IndexOf(0, 0, 0), levels == 1 ? 1u : 0u);  // one level: every colour is white
  }
  // 0 would divide by zero, 3 and 5 leave 255 outside the cube, 16 needs more codes than
  // there are, a huge count would allocate its cube.
  for (int levels : {0, -8, 3, 5, 16, 1000}) EXPECT_FALSE(ColorCube(levels).IsValid()) << levels;
}

TEST(EncodeIndexRuns, KnownStreams) {
  const ColorCube cube(8);
  // A fully transparent 32 x 32 cursor: four triples (1023, 255, 1021) and four single 1021s.
  const Coded transparent = Encode(std::vector<uint32_t>(1024, Argb(127, 255, 255, 255)), 32, 32, cube);
  // A run here stops at 255 pixels, so 1024 splits into 4 * 255 + 4. That makes 4 * 3 + 4 = 16
  // codes, or 160 bits.
  EXPECT_EQ(transparent.bits, 160u);
  EXPECT_EQ(transparent.bytes.size(), 20u);
  EXPECT_EQ(Codes(transparent), (std::vector<uint32_t>{1023, 255, 1021, 1023, 255, 1021, 1023, 255, 1021, 1023, 255,
                                                        1021, 1021, 1021, 1021, 1021}));
  // Fifteen equal codes are written out, sixteen become a triple.
  const Coded fifteen = Encode(std::vector<uint32_t>(15, Argb(255, 0, 32, 63)), 15, 1, cube);
  EXPECT_EQ(fifteen.bits, 150u);
  EXPECT_EQ(Codes(fifteen), std::vector<uint32_t>(15, 9));
  const Coded sixteen = Encode(std::vector<uint32_t>(16, Argb(255, 0, 32, 63)), 4, 4, cube);
  // The sixteen pixels fill four rows of four, so a run passes over row ends.
  EXPECT_EQ(sixteen.bits, 30u);
  EXPECT_EQ(Codes(sixteen), (std::vector<uint32_t>{1023, 16, 9}));
  // Alpha 127 is transparent, 128 opaque; white and the top grey share index 512.
  const Coded mixed = Encode({Argb(127, 0, 0, 0), Argb(128, 0, 0, 0), Argb(255, 255, 255, 255), Argb(200, 224, 224, 224)},
                             2, 2, cube);
  EXPECT_EQ(Codes(mixed), (std::vector<uint32_t>{1021, 0, 512, 512}));
  // No pixels: one zero byte and no bits.
  const Coded empty = Encode({}, 0, 0, cube);
  EXPECT_EQ(empty.bits, 0u);
  EXPECT_EQ(empty.bytes, std::vector<uint8_t>{0});
}

// The coding loses colour detail, so the result is compared with the palette colour of each pixel
// and not with the pixel itself.
TEST(EncodeIndexRuns, RoundTripsToThePaletteColours) {
  const ColorCube cube(8);
  std::mt19937 random(3);
  for (const auto& [w, h] : {std::pair{32, 32}, std::pair{7, 300 / 7}, std::pair{256, 256}, std::pair{1, 1}}) {
    std::vector<uint32_t> pixels(size_t(w) * h);
    for (size_t i = 0; i < pixels.size(); ++i) {
      // Runs of random length, so both single codes and triples occur.
      pixels[i] = (i > 0 && random() % 4 != 0) ? pixels[i - 1] : uint32_t(random());
    }
    const Coded coded = Encode(pixels, w, h, cube);
    ASSERT_GT(coded.bytes.size(), 0u);
    std::vector<uint32_t> decoded;
    ASSERT_TRUE(DecodeIndexRuns(coded.bytes.data(), coded.bytes.size(), int32_t(coded.bits), w, h, cube, kParams, decoded));
    ASSERT_EQ(decoded.size(), pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
      const uint32_t p = pixels[i];
      // Opaque pixels come back with full alpha and each channel at the bottom of its cell, apart
      // from white; the others come back as 0.
      const uint32_t want = (p >> 24) >= 128 ? cube.Palette()[cube.IndexOf(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p))] : 0;
      ASSERT_EQ(decoded[i], want) << w << "x" << h << " pixel " << i;
    }
  }
}

TEST(EncodeIndexRuns, TheWorstCaseCursorFitsTheHostBuffer) {
  const ColorCube cube(8);
  std::vector<uint32_t> pixels(256 * 256);
  // Alternating colours leave no runs, so each pixel costs a full code: 65536 * 10 bits are 81920
  // bytes.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i % 2) ? Argb(255, 0, 0, 0) : Argb(255, 255, 255, 255);
  const Coded coded = Encode(pixels, 256, 256, cube);
  EXPECT_EQ(coded.bits, 256u * 256 * 10);
  EXPECT_EQ(coded.bytes.size(), 81920u);
  // Larger than the protocol allows, or a buffer too small for the worst case: nothing.
  std::vector<uint8_t> out(kCursorCodeBufferSize);
  // Starts at 1, so the zero checked after the refused calls must come from the encoder.
  uint32_t bits = 1;
  EXPECT_EQ(EncodeIndexRuns(pixels.data(), 257, 1, cube, out.data(), out.size(), kParams, bits), 0u);
  // Exactly the size of the coded data is still refused: the encoder wants more room than the
  // stream finally takes.
  EXPECT_EQ(EncodeIndexRuns(pixels.data(), 256, 256, cube, out.data(), 81920, kParams, bits), 0u);
  EXPECT_EQ(bits, 0u);
}

// Packs the codes unchecked, so it can build invalid streams. `bits` leaves out the padding: one
// code is 10 bits in 2 bytes.
std::vector<uint8_t> Pack(const std::vector<uint32_t>& codes, uint32_t& bits) {
  std::vector<uint8_t> out;
  BitWriter w;
  for (uint32_t c : codes) w.Put(out, c, 10);
  w.Flush(out);
  bits = uint32_t(codes.size() * 10);
  return out;
}

TEST(DecodeIndexRuns, RefusesHostileCursors) {
  const ColorCube cube(8);
  // Valid codes are the palette indices 0 to 512, 1021 for transparent and 1023 to open a run;
  // those between 512 and 1021, and 1022, must be refused.
  const struct Row {
    const char* name;
    std::vector<uint32_t> codes;
    int w, h;
    // One code packs to 10 bits in 2 bytes, so a delta of 16 claims 26 bits where 16 exist, and a
    // delta of 5 ends halfway through a second code.
    int32_t bitsDelta;  // added to the packed bit count
    int levels = 8;
  } rows[] = {
      {"wider than 256", {0}, 257, 1, 0},
      {"negative height", {0}, 1, -1, 0},
      {"negative bit count", {0}, 1, 1, -100},
      {"bits beyond the data", {0}, 1, 1, 16},
      {"a partial code at the end", {0}, 2, 1, 5},
      {"a run without its code", {1023, 4}, 4, 1, 0},
      {"a run beyond the picture", {1023, 17, 5}, 4, 4, 0},
      {"codes beyond the picture", {1, 2, 3}, 2, 1, 0},
      {"pixels on a zero-width picture", {1}, 0, 5, 0},
      {"first code past the palette", {513}, 1, 1, 0},
      {"code just below transparent", {1020}, 1, 1, 0},
      {"reserved code", {1022}, 1, 1, 0},
      {"escape inside a run", {1023, 2, 1023}, 2, 1, 0},
      {"run of a code past the palette", {1023, 2, 600}, 2, 1, 0},
      {"announced level count 0", {0}, 1, 1, 0, 0},
      {"announced level count 16", {0}, 1, 1, 0, 16},
  };
  for (const Row& row : rows) {
    const ColorCube rowCube(row.levels);
    uint32_t bits = 0;
    const std::vector<uint8_t> data = Pack(row.codes, bits);
    // Filled beforehand, so an empty vector afterwards shows that a refusal clears old pixels.
    std::vector<uint32_t> pixels{1, 2, 3};
    EXPECT_FALSE(DecodeIndexRuns(data.data(), data.size(), int32_t(bits) + row.bitsDelta, row.w, row.h, rowCube, kParams,
                                 pixels))
        << row.name;
    EXPECT_TRUE(pixels.empty()) << row.name;
  }
  // What may legally come: an empty cursor, a picture left partly uncoded (stays
  // transparent), transparent runs, the white index.
  uint32_t bits = 0;
  std::vector<uint32_t> pixels;
  EXPECT_TRUE(DecodeIndexRuns(nullptr, 0, 0, 0, 0, cube, kParams, pixels));
  EXPECT_TRUE(pixels.empty());
  const std::vector<uint8_t> data = Pack({1023, 3, 1021, 512}, bits);
  ASSERT_TRUE(DecodeIndexRuns(data.data(), data.size(), int32_t(bits), 3, 2, cube, kParams, pixels));
  // The run covers three transparent pixels and 512 the white one; the last two of the six have no
  // code and stay 0.
  EXPECT_EQ(pixels, (std::vector<uint32_t>{0, 0, 0, 0xFFFFFFFF, 0, 0}));
}

}  // namespace
}  // namespace torvix
