// The reconstruction of one pixel from its quantised levels exactly as the codec defines it,
// in single precision: what the decoder's lookup tables and decoded frames are checked
// against.
#pragma once

#include <algorithm>
#include <cstdint>

#include "codec/EncodingParams.h"

namespace torvix::test {

inline uint32_t ReferencePixel(int yl, int cbl, int crl, const EncodingParams& p) {
  auto dequantise = [](int level, int levels) {
    const float step = 256.0f / float(levels);
    return std::min(int(step * float(level)), 255);
  };
  int y = dequantise(yl, p.lumaLevels), cb = dequantise(cbl, p.chromaLevels), cr = dequantise(crl, p.chromaLevels);
  if (p.chromaSubsampling) {
    auto widen = [](int v) { return std::clamp(int((float(v) - 127.5f) * 1.2f + 127.5f), 0, 255); };
    cb = widen(cb);
    cr = widen(cr);
  }
  const int c = 298 * (y - 16);
  const int d = int(float(cb) - 127.5f);
  const int e = int(float(cr) - 127.5f);
  auto clamp = [](int v) { return uint32_t(std::clamp(v, 0, 255)); };
  return 0xFF000000u | clamp((c + 409 * e + 128) >> 8) << 16 | clamp((c - 100 * d - 208 * e + 128) >> 8) << 8 |
         clamp((c + 516 * d + 128) >> 8);
}

}  // namespace torvix::test
