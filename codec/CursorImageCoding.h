// The cursor picture the host sends when its cursor changes shape: each pixel becomes a
// 10-bit palette code (a cube of levels per channel plus pure white, or transparent), and
// runs of one code become an escape triple.
//
// Contract:
// - ColorCube is a constant once built; the host builds one with 8 levels per session, the
//   viewer one per stream announcement from the announced level count, which comes from the
//   partner: only 1, 2, 4 and 8 levels give a consistent cube whose codes fit the code
//   space, so any other count builds an invalid cube that decodes nothing.
// - EncodeIndexRuns runs on the host's stream thread, DecodeIndexRuns on the viewer's packet
//   thread; both are pure functions of their arguments.
// - DecodeIndexRuns treats everything as hostile: the size, the bit count, every code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvix {

struct CursorCodingParams {
  unsigned codeBits = 10;
  uint32_t codeSpace = 1024;
  uint32_t escapeCode = 1023;
  uint32_t longestRun = 255;
  uint32_t runThreshold = 15;  // runs longer than this are written as escape triples
  uint32_t transparentCode = 1021;
  uint32_t reservedCode = 1022;  // never written
};

inline constexpr int kCursorColourLevels = 8;
inline constexpr int kMaxCursorSide = 256;
inline constexpr size_t kCursorCodeBufferSize = 98304;

class ColorCube {
 public:
  static bool LevelsSupported(int levels) { return levels == 1 || levels == 2 || levels == 4 || levels == 8; }

  explicit ColorCube(int levels);

  bool IsValid() const { return !palette_.empty(); }
  int Levels() const { return levels_; }
  // levels^3 + 1 colours (0xAARRGGBB, opaque), the last one white; empty when invalid.
  const std::vector<uint32_t>& Palette() const { return palette_; }
  // The palette index of a colour; the cube must be valid.
  uint32_t IndexOf(uint8_t red, uint8_t green, uint8_t blue) const {
    return cube_[(size_t{level_[red]} * levels_ + level_[green]) * levels_ + level_[blue]];
  }

 private:
  int levels_;
  std::vector<uint16_t> cube_;  // [red level][green level][blue level]
  std::vector<uint32_t> palette_;
  uint8_t level_[256] = {};
};

// Codes width x height pixels (0xAARRGGBB, rows one after another; alpha 128 or more is
// opaque) into `out`; returns the bytes written (at least 1, the flushed last byte) and sets
// `bitCount`. Returns 0 when the cube is invalid, a side is outside 0..kMaxCursorSide or the
// worst case would not fit `capacity`.
size_t EncodeIndexRuns(const uint32_t* pixels, int width, int height, const ColorCube& cube, uint8_t* out,
                       size_t capacity, const CursorCodingParams& params, uint32_t& bitCount);

// Decodes a received cursor into width x height pixels (transparent ones 0, the others the
// palette colour). False, with `pixels` empty, when the sides are outside 0..kMaxCursorSide,
// the bit count is negative or beyond the data, a code or run does not fit the bit count or
// the picture, or a code is neither a palette index nor transparent or the escape.
bool DecodeIndexRuns(const uint8_t* data, size_t size, int32_t bitCount, int width, int height,
                     const ColorCube& cube, const CursorCodingParams& params, std::vector<uint32_t>& pixels);

}  // namespace torvix
