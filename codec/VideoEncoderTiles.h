// The per-tile work of the tile encoder: colour conversion, quantisation and the symbols of
// one new tile (with run escapes), and the packing of those symbols into a tile stream.
//
// Contract:
// - TileQuantiser is built once per stream from its levels and then only read, so any
//   number of threads may code tiles with it at once.
// - EncodeTileSymbols writes only the given TileSymbols and adds to the given histogram;
//   PackTileSymbols writes only its output. Callers give each thread its own histogram and
//   each tile its own buffers.
//
// Symbols of a channel: the first sample is (level + m), every later one (level - previous
// level + m), with m = the larger of the two level counts; a run of 11 to 65533 equal
// symbols becomes the escape 2m + 1, the count and the symbol; a channel ends with 65534.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/VideoEncoderPixels.h"

namespace torvix {

inline constexpr uint16_t kEndSymbol = 65534;
inline constexpr uint32_t kMaxRunLength = 65533;
inline constexpr uint32_t kMinEscapedRun = 11;
inline constexpr size_t kChannelSymbolCapacity = 288;
// Every symbol a tile can produce lies below this, except the end symbol: samples and the
// escape stay below 256 (levels 1 to 127) and run counts below 257 (256 pixels per tile).
inline constexpr uint32_t kTileSymbolLimit = 512;
// Longest tile stream: 3 channels of at most 257 symbols with codes of at most 32 bits, plus
// the byte a flush may add.
inline constexpr size_t kMaxTileStreamBytes = 3 * 257 * 4 + 1;

// Quantised level of a component value v in 0 to 255 with n levels: v / (256 / n) in double
// precision, rounded half up, kept within 0 to n.
int32_t QuantiseLevel(int32_t value, int32_t levels);

struct TileColour {
  int32_t y;
  int32_t cb;
  int32_t cr;
};
// Y = ((66R + 129G + 25B) >> 8) + 16, Cb = ((112B - 74G - 38R) >> 8) + 128,
// Cr = ((112R - 94G - 18B) >> 8) + 128, shifts rounding towards minus infinity.
inline TileColour ConvertColour(int32_t r, int32_t g, int32_t b) {
  return {((66 * r + 129 * g + 25 * b) >> 8) + 16, ((112 * b - 74 * g - 38 * r) >> 8) + 128,
          ((112 * r - 94 * g - 18 * b) >> 8) + 128};
}

class TileQuantiser {
 public:
  TileQuantiser(int32_t lumaLevels, int32_t chromaLevels, bool chromaSubsampling);

  // Quantised levels of the three components of a pixel.
  uint8_t LumaLevel(uint32_t pixel) const;
  void ChromaLevels(int32_t r, int32_t g, int32_t b, uint8_t& cb, uint8_t& cr) const;

  // The level of a component value v as (v x levels + rounding) >> 8, the form the vector
  // kernels compute. For every level count from 1 to 127 some rounding gives exactly
  // QuantiseLevel for every v from 0 to 255 (the quantiser's test checks each).
  struct LinearLevels {
    uint16_t levels;
    uint16_t rounding;
  };
  const LinearLevels& LumaLinear() const { return lumaLinear_; }
  const LinearLevels& ChromaLinear() const { return chromaLinear_; }

  int32_t Midpoint() const { return m_; }  // m
  uint16_t Escape() const { return static_cast<uint16_t>(2 * m_ + 1); }
  bool Subsampling() const { return subsampling_; }

 private:
  static LinearLevels LinearFormOf(const uint8_t (&table)[256], int32_t levels);

  uint8_t luma_[256];
  uint8_t chroma_[256];
  LinearLevels lumaLinear_;
  LinearLevels chromaLinear_;
  int32_t m_;
  bool subsampling_;
};

struct TileSymbols {
  uint16_t channel[3][kChannelSymbolCapacity];  // Y, Cb, Cr
  uint16_t count[3];
};

// The weighted 5 x 5 average colour around screen pixel (x, y) (weight 8 - |dx| - |dy|),
// over the pixels with 1 <= x < width and 1 <= y < height; one value per R, G, B.
void CellColour(const uint32_t* frame, int32_t stride, int32_t width, int32_t height, int32_t x, int32_t y,
                int32_t rgb[3]);

// Codes the pixels of `rect` (screen coordinates) into `out` and adds every symbol written
// to `histogram` (indexed by symbol, at least 65535 entries).
void EncodeTileSymbols(const uint32_t* frame, int32_t stride, int32_t width, int32_t height, const TileRect& rect,
                       const TileQuantiser& quantiser, TileSymbols& out, uint32_t* histogram);

struct HuffmanCode;
// Packs the Y, then Cb, then Cr symbols with `codes` (indexed by symbol) into `out`, which
// has room for kMaxTileStreamBytes, and returns the bytes written (flushed last byte).
size_t PackTileSymbols(const TileSymbols& symbols, const HuffmanCode* codes, uint8_t* out);

}  // namespace torvix
