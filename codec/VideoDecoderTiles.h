// Building blocks of the tile decoder (VideoDecoder.h), kept apart so that each can be
// checked on its own: the grouping of the block-type map into blocks, the tables that turn
// quantised levels into pixels, and the table-driven reader of a frame's tile streams.
//
// All of it runs on the decoding thread; nothing here keeps state between frames except the
// colour tables, which are fixed per stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/EncodingParams.h"
#include "codec/HuffmanCoder.h"

namespace torvix {

// One block of the block-type map: a single tile, or a square of size x size moved tiles
// that share one offset. The rectangle is in screen pixels (right and bottom exclusive) and
// not yet clipped to anything.
struct DecodedBlock {
  uint32_t tileIndex;  // row x tiles-across + column, in screen tiles
  int32_t x0, y0, x1, y1;
  uint8_t type;  // the map value
  uint8_t size;  // 1 to 8 tiles per side
};

struct BlockRect {
  int32_t x0, y0, x1, y1;  // right and bottom exclusive
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
  bool operator==(const BlockRect&) const = default;
};

// Groups the map (row by row over the box tiles) into blocks, in the order their first tile
// is met: entries 1 and 2 and lone moved tiles become single-tile blocks, runs of the same
// moved entry the largest square of up to 8 x 8 tiles that fits, grown ring by ring from its
// top-left corner over tiles not yet taken. Entries 0 are skipped. `visited` is scratch.
void ExpandBlockMap(const uint8_t* map, uint32_t boxWidth, uint32_t boxHeight, uint32_t firstColumn,
                    uint32_t firstRow, uint32_t tilesAcross, std::vector<DecodedBlock>& blocks,
                    std::vector<uint8_t>& visited);

// The block's rectangle cut to the changed box (inclusive box coordinates).
BlockRect ClipBlockToBox(const DecodedBlock& block, int32_t boxLeft, int32_t boxTop, int32_t boxRight,
                         int32_t boxBottom);

// Level-to-pixel tables of one stream. The reconstruction is defined in single precision
// (dequantisation step 256 / levels, the chroma widening of subsampled streams, the
// truncated distance from 127.5); every step depends on one level only, so the tables hold
// the exact results and a pixel needs only integer adds and shifts.
class TileColourTables {
 public:
  explicit TileColourTables(const EncodingParams& params);

  // Levels must be within 0..luma levels and 0..chroma levels.
  uint32_t Pixel(uint32_t y, uint32_t cb, uint32_t cr) const {
    const int32_t c = lumaTerm_[y] + 128;
    const int32_t r = (c + crRed_[cr]) >> 8;
    const int32_t g = (c + cbGreen_[cb] + crGreen_[cr]) >> 8;
    const int32_t b = (c + cbBlue_[cb]) >> 8;
    return 0xFF000000u | (Clamp(r) << 16) | (Clamp(g) << 8) | Clamp(b);
  }

  // The dequantised value of a level (luma, or chroma before widening).
  static int32_t Dequantise(uint32_t level, uint32_t levels);
  // The chroma value of subsampled streams after widening.
  static int32_t Widen(int32_t value);
  // A chroma value's distance from 127.5, truncated toward zero.
  static int32_t ChromaDistance(int32_t value);

 private:
  static uint32_t Clamp(int32_t v) { return static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

  int32_t lumaTerm_[128];  // 298 x (Y - 16)
  int32_t cbBlue_[128];    // 516 d
  int32_t cbGreen_[128];   // -100 d
  int32_t crGreen_[128];   // -208 e
  int32_t crRed_[128];     // 409 e
};

// Reads the tile streams of one frame: the frame's Huffman code as a lookup table of its
// first kRootBits bits (longer codes continue bit by bit through the flattened tree), over
// the bytes after the header. The buffer given must have at least kReadSlack readable bytes
// after `size` (their values are never used).
class TileStreamReader {
 public:
  static constexpr unsigned kRootBits = 11;
  static constexpr size_t kReadSlack = 16;

  // False when the code cannot decode anything: no tree, a lone root leaf.
  bool SetCode(const HuffmanCoder& coder);
  void SetData(const uint8_t* data, size_t size, size_t startByte);

  // Decodes one tile stream into levels: Y (yCount samples, 0..lumaLevels), Cb and Cr
  // (chromaCount each, 0..chromaLevels); then moves to the next byte. False on anything a
  // coder of this stream cannot have written: bits past the data or off the code, a sample
  // count other than the tile's, a level out of range, an unknown symbol.
  bool ReadTile(uint32_t yCount, uint32_t chromaCount, const EncodingParams& params, uint8_t* y, uint8_t* cb,
                uint8_t* cr);

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  int32_t NextSymbol();
  bool ReadChannel(uint8_t* out, uint32_t count, int32_t maxLevel, int32_t m);
  uint32_t Flatten(const HuffmanNode* node);
  void FillRoot(const HuffmanNode* node, unsigned depth, uint32_t prefix);

  // Root entries: 0 = no code; otherwise bits 0-5 the length (1..kRootBits) of a leaf and
  // its symbol from bit 8, or length 0 with bit 6 set and the flattened node from bit 8.
  std::vector<uint32_t> root_;
  // The flattened tree below kRootBits: children (kNone when missing) and leaf symbols (-1
  // for inner nodes).
  std::vector<uint32_t> left_;
  std::vector<uint32_t> right_;
  std::vector<int32_t> symbol_;

  const uint8_t* data_ = nullptr;
  uint64_t endBit_ = 0;
  uint64_t bit_ = 0;
};

}  // namespace torvix
