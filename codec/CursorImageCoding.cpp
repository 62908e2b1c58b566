/*
 * Converts a cursor picture to a stream of fixed-width codes and back. The constructor fills two
 * opposite tables, the cube from colour to code for the encoder and the palette from code to
 * colour for the decoder. Runs of equal codes continue across row ends, since both directions
 * treat the picture as one flat array. The stream carries neither level count nor coding
 * parameters, so both ends must use equal ones.
 */
#include "codec/CursorImageCoding.h"

#include <algorithm>

#include "codec/BitStream.h"

namespace torvix {

ColorCube::ColorCube(int levels) : levels_(levels) {
  // An unsupported count leaves the palette empty, which is what IsValid tests, and returns before
  // the division could meet a zero.
  if (!LevelsSupported(levels)) return;
  const int step = 256 / levels;
  const auto n = static_cast<size_t>(levels);
  cube_.assign(n * n * n, 0);
  palette_.reserve(n * n * n + 1);
  for (int v = 0; v < 256; ++v) level_[v] = static_cast<uint8_t>(v / step);
  uint16_t index = 0;
  for (size_t r = 0; r < n; ++r) {
    for (size_t g = 0; g < n; ++g) {
      for (size_t b = 0; b < n; ++b) {
        palette_.push_back(0xFF000000u | uint32_t(r * step) << 16 | uint32_t(g * step) << 8 | uint32_t(b * step));
        cube_[(r * n + g) * n + b] = index++;
      }
    }
  }
  // The brightest cell shows as pure white rather than the cube's top grey.
  const size_t top = static_cast<size_t>(255 / step);
  // With 8 levels, cell 511 is redirected to code 512; palette entry 511 stays in place and still
  // decodes.
  cube_[(top * n + top) * n + top] = static_cast<uint16_t>(n * n * n);
  palette_.push_back(0xFFFFFFFFu);
}

size_t EncodeIndexRuns(const uint32_t* pixels, int width, int height, const ColorCube& cube, uint8_t* out,
                       size_t capacity, const CursorCodingParams& params, uint32_t& bitCount) {
  bitCount = 0;
  if (!cube.IsValid() || width < 0 || height < 0 || width > kMaxCursorSide || height > kMaxCursorSide) return 0;
  const size_t count = size_t(width) * size_t(height);
  // At most one code per pixel; the escape triple only ever replaces more codes than it takes.
  if ((count * params.codeBits + 7) / 8 + 1 > capacity) return 0;

  BitWriter bits;
  size_t position = 0;
  auto writeRun = [&](uint32_t code, uint32_t run) {
    // At the default settings 16 equal codes take 30 bits instead of 160, while 15 are written out
    // as 150.
    if (run > params.runThreshold) {
      position = bits.Put(out, position, params.escapeCode, params.codeBits);
      position = bits.Put(out, position, run, params.codeBits);
      position = bits.Put(out, position, code, params.codeBits);
      bitCount += 3 * params.codeBits;
    } else {
      for (uint32_t i = 0; i < run; ++i) position = bits.Put(out, position, code, params.codeBits);
      bitCount += run * params.codeBits;
    }
  };
  uint32_t runCode = 0;
  uint32_t run = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = pixels[i];
    // Pixels below half alpha share one code, so their hidden colours cannot split a run.
    const uint32_t code = (p >> 24) >= 128 ? cube.IndexOf(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p))
                                           : params.transparentCode;
    if (run != 0 && code == runCode && run < params.longestRun) {
      ++run;
      continue;
    }
    if (run != 0) writeRun(runCode, run);
    runCode = code;
    run = 1;
  }
  if (run != 0) writeRun(runCode, run);
  return bits.Flush(out, position);
}

bool DecodeIndexRuns(const uint8_t* data, size_t size, int32_t bitCount, int width, int height,
                     const ColorCube& cube, const CursorCodingParams& params, std::vector<uint32_t>& pixels) {
  pixels.clear();
  if (!cube.IsValid() || width < 0 || height < 0 || width > kMaxCursorSide || height > kMaxCursorSide ||
      bitCount < 0 || uint64_t(bitCount) > uint64_t{size} * 8) {
    return false;
  }
  const std::vector<uint32_t>& palette = cube.Palette();
  auto colourOf = [&](uint32_t code, uint32_t& colour) {
    if (code == params.transparentCode) {
      colour = 0;
    } else if (code < palette.size()) {
      colour = palette[code] | 0xFF000000u;
    } else {
      return false;
    }
    return true;
  };
  const size_t count = size_t(width) * size_t(height);
  pixels.assign(count, 0);
  BitReader reader(data, size);
  const auto total = static_cast<uint32_t>(bitCount);
  uint32_t consumed = 0;
  size_t index = 0;
  auto next = [&](uint32_t& code) {
    // The bits must divide into whole codes: 25 bits at 10 per code fail with 5 left over.
    if (total - consumed < params.codeBits) return false;
    code = reader.Get(params.codeBits);
    consumed += params.codeBits;
    return true;
  };
  while (consumed < total) {
    uint32_t code = 0, run = 1, colour = 0;
    bool ok = next(code);
    if (ok && code == params.escapeCode) ok = next(run) && next(code);
    // index never exceeds count, so the difference cannot wrap, and a run is checked before it is
    // filled.
    if (!ok || !colourOf(code, colour) || run > count - index) {
      pixels.clear();
      return false;
    }
    std::fill_n(pixels.begin() + static_cast<ptrdiff_t>(index), run, colour);
    index += run;
  }
  // The codes may end before the picture is full; the remaining pixels keep the 0 from assign,
  // which is transparent.
  return true;
}

}  // namespace torvix
